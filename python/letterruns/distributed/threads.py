"""Threads of this process standing in for a cluster's workers: for a run on this machine,
which then needs no cluster (the scan releases the GIL, so the threads share the cores) and
does not wait for Dask to import.

The main thread takes no lock here. Python runs a signal's handler in the main thread,
between two steps of whatever that thread runs, and a handler may raise (Ctrl-C's
KeyboardInterrupt, the command's stop signals). Raised inside the thread pool's code, between
a lock's taking and the `with` that gives it back, it would leave the lock held, and the
worker threads would wait on it for ever. So the main thread hands its calls to a dispatcher
thread through a queue, and reads each task's outcome, set once by the thread that ran it,
with no lock; where it waits, it waits in sleep."""

import os
import queue
import threading
import time
from collections.abc import Callable, Iterable, Iterator
from concurrent.futures import CancelledError, Future, ThreadPoolExecutor
from typing import Any

# How often the main thread looks at the tasks it waits for.
POLL_SECONDS = 0.02


class Task:
    """A task run on the threads, as a distributed.Future: done(), result(), cancel()."""

    __slots__ = ("_outcome", "_settled", "_client", "_future")

    def __init__(self, client: "ThreadClient") -> None:
        # (True, result) or (False, exception), once the task has ended.
        self._outcome: tuple[bool, Any] | None = None
        self._settled = threading.Event()  # waited on by worker threads only
        self._client = client
        self._future: Future[Any] | None = None  # set by the dispatcher thread

    def done(self) -> bool:
        return self._outcome is not None

    def result(self) -> Any:
        """The task's result, or its exception raised, once it has ended."""
        if threading.current_thread() is threading.main_thread():
            while self._outcome is None:
                time.sleep(POLL_SECONDS)
        else:
            self._settled.wait()
        assert self._outcome is not None
        succeeded, value = self._outcome
        if not succeeded:
            raise value
        return value

    def cancel(self) -> None:
        """Cancels the task unless it has started."""
        self._client.cancel([self])

    def _settle(self, future: Future[Any]) -> None:
        if future.cancelled():
            self._outcome = (False, CancelledError())
        elif future.exception() is not None:
            self._outcome = (False, future.exception())
        else:
            self._outcome = (True, future.result())
        self._settled.set()


class ThreadClient:
    """Runs a run's tasks on threads of this process, as a distributed.Client runs them on a
    cluster's workers."""

    def __init__(self, threads: int | None = None) -> None:
        self.threads = threads or len(os.sched_getaffinity(0))
        self._requests: queue.SimpleQueue[tuple[Any, ...]] = queue.SimpleQueue()
        self._close_asked = False
        self._closed = False
        # A daemon: one left waiting by a signal as it started does not keep Python from
        # ending. The pool's threads, which write outputs, are not daemons.
        threading.Thread(target=self._dispatch, name="letterruns-dispatch", daemon=True).start()

    def submit(self, function: Callable[..., Any], *args: Any, pure: bool = False) -> Task:
        del pure  # every task here is run once
        if self._close_asked:
            raise RuntimeError("cannot run tasks on a closed ThreadClient")
        task = Task(self)
        self._requests.put(("submit", task, function, args))
        return task

    def gather(self, futures: Iterable[Task]) -> list[Any]:
        futures = list(futures)
        for future in self.as_completed(futures):
            future.result()  # the first failure fails the gather at once
        return [future.result() for future in futures]

    @staticmethod
    def as_completed(futures: Iterable[Task]) -> Iterator[Task]:
        """Yields futures as they finish."""
        pending = list(futures)
        while pending:
            done = [future for future in pending if future.done()]
            if not done:
                time.sleep(POLL_SECONDS)
                continue
            finished = set(map(id, done))
            pending = [future for future in pending if id(future) not in finished]
            yield from done

    def cancel(self, futures: Iterable[Task]) -> None:
        for future in futures:
            self._requests.put(("cancel", future))

    def run(self, function: Callable[..., Any], *args: Any,
            on_error: str = "raise") -> dict[str, Any]:
        del on_error
        return {"this process": function(*args)}

    def close(self) -> None:
        """Cancels the tasks not started and waits for the rest."""
        if not self._close_asked:
            self._close_asked = True
            self._requests.put(("close",))
        while not self._closed:
            time.sleep(POLL_SECONDS)

    def __enter__(self) -> "ThreadClient":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def _dispatch(self) -> None:
        """The dispatcher thread: the main thread's calls, in order."""
        pool = ThreadPoolExecutor(self.threads, thread_name_prefix="letterruns")
        try:
            while True:
                request = self._requests.get()
                if request[0] == "submit":
                    _, task, function, args = request
                    future: Future[Any]
                    try:
                        future = pool.submit(_with_results, function, args)
                    except BaseException as error:  # the task carries it to its caller
                        future = Future()
                        future.set_exception(error)
                    task._future = future
                    future.add_done_callback(task._settle)
                elif request[0] == "cancel":
                    if request[1]._future is not None:
                        request[1]._future.cancel()
                else:
                    return
        finally:
            pool.shutdown(wait=True, cancel_futures=True)
            self._closed = True


def _with_results(function: Callable[..., Any], args: tuple[Any, ...]) -> Any:
    """Calls function with each future among args replaced by its result, as Dask does."""
    return function(*[arg.result() if isinstance(arg, Task) else arg for arg in args])

