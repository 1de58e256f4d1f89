"""Threads of this process standing in for a cluster's workers: for a run on this machine,
which then needs no cluster (the scan releases the GIL, so the threads share the cores) and
does not wait for Dask to import."""

import os
import time
from collections.abc import Callable, Iterable, Iterator
from concurrent.futures import Future, ThreadPoolExecutor
from typing import Any

# How often the main thread looks at the tasks it waits for.
POLL_SECONDS = 0.02


class ThreadClient:
    """Runs a run's tasks on threads of this process, as a distributed.Client runs them on a
    cluster's workers."""

    def __init__(self, threads: int | None = None) -> None:
        self.threads = threads or len(os.sched_getaffinity(0))
        self._pool = ThreadPoolExecutor(self.threads, thread_name_prefix="letterruns")

    def submit(self, function: Callable[..., Any], *args: Any, pure: bool = False) -> Future[Any]:
        del pure  # every task here is run once
        return self._pool.submit(_with_results, function, args)

    def gather(self, futures: Iterable[Future[Any]]) -> list[Any]:
        futures = list(futures)
        for future in self.as_completed(futures):
            future.result()  # the first failure fails the gather at once
        return [future.result() for future in futures]

    @staticmethod
    def as_completed(futures: Iterable[Future[Any]]) -> Iterator[Future[Any]]:
        """Yields futures as they finish. The main thread waits in sleep, not on a future's
        lock: a signal's exception raised in a lock's wait could leave it held, and the
        threads that finish tasks would then wait on it for ever."""
        pending = list(futures)
        while pending:
            done = [future for future in pending if future.done()]
            if not done:
                time.sleep(POLL_SECONDS)
                continue
            pending = [future for future in pending if future not in done]
            yield from done

    def cancel(self, futures: Iterable[Future[Any]]) -> None:
        for future in futures:
            future.cancel()

    def run(self, function: Callable[..., Any], *args: Any,
            on_error: str = "raise") -> dict[str, Any]:
        del on_error
        return {"this process": function(*args)}

    def close(self) -> None:
        self._pool.shutdown(wait=True, cancel_futures=True)

    def __enter__(self) -> "ThreadClient":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()


def _with_results(function: Callable[..., Any], args: tuple[Any, ...]) -> Any:
    """Calls function with each future among args replaced by its result, as Dask does."""
    return function(*[arg.result() if isinstance(arg, Future) else arg for arg in args])


def as_completed(client: Any, futures: Iterable[Any]) -> Iterator[Any]:
    """The futures of either kind of client as they finish."""
    if isinstance(client, ThreadClient):
        return client.as_completed(futures)
    import distributed

    dask: Any = distributed  # Dask's calls carry no types
    return iter(dask.as_completed(futures))
