"""The Dask cluster the command starts on this machine (`--workers N`), quiet: no log lines,
warnings or tracebacks of Dask's on the terminal; the command says what matters."""

import contextlib
import logging
import os
import shutil
import signal
import sys
import tempfile
from collections.abc import Iterator
from typing import Any

from .scratch import alive

# Dask's worker space for a cluster of this machine, in the temporary folder, named after the
# process so that a later run removes a killed run's.
WORKER_SPACE_PREFIX = "letterruns-dask-"


def usable_cpus() -> int:
    return len(os.sched_getaffinity(0))


def quiet_dask() -> None:
    """No log lines or warnings from Dask. Dask's configuration gives some loggers levels of
    their own (distributed.client), so each is set once distributed is imported."""
    import warnings

    # Read by the worker processes of a local cluster too, as Dask starts.
    os.environ["DASK_LOGGING__DISTRIBUTED"] = "critical"
    warnings.filterwarnings("ignore")
    import distributed  # noqa: F401  (configures its loggers as it is imported)

    for name in list(logging.root.manager.loggerDict):
        if name.split(".")[0] in ("distributed", "tornado", "asyncio", "bokeh"):
            logging.getLogger(name).setLevel(logging.CRITICAL + 1)


def remove_stale_worker_spaces() -> None:
    """Removes the worker spaces of runs that were killed, whatever the mode of this run."""
    root = tempfile.gettempdir()
    with contextlib.suppress(OSError):
        for name in os.listdir(root):
            pid = name[len(WORKER_SPACE_PREFIX):].split("-", 1)[0]
            if name.startswith(WORKER_SPACE_PREFIX) and pid.isdigit() and not alive(int(pid)):
                shutil.rmtree(os.path.join(root, name), ignore_errors=True)


def worker_space() -> str:
    """A temporary folder for Dask's worker space."""
    return tempfile.mkdtemp(prefix=f"{WORKER_SPACE_PREFIX}{os.getpid()}-")


@contextlib.contextmanager
def _children_silent() -> Iterator[None]:
    """Processes started meanwhile (the workers, multiprocessing's resource tracker) get
    /dev/null as standard error: a signal to the process group, or this process killed,
    then brings no traceback or warning of theirs to the terminal."""
    sys.stderr.flush()
    saved = os.dup(2)
    quiet = os.open(os.devnull, os.O_WRONLY)
    os.dup2(quiet, 2)
    os.close(quiet)
    try:
        yield
    finally:
        os.dup2(saved, 2)
        os.close(saved)


def local_cluster(workers: int | None = None, worker_space: str | None = None) -> Any:
    """A Dask cluster on this machine: without `workers`, one worker of as many threads as
    this process may use, in this process; else that many worker processes of one thread,
    started with standard error on /dev/null. Every listener is on 127.0.0.1. (The command
    without --workers needs no cluster: it runs the tasks on threads of its own,
    letterruns.distributed.ThreadClient.)"""
    import distributed

    dask: Any = distributed  # Dask's calls carry no types
    common: dict[str, Any] = dict(
        dashboard_address="127.0.0.1:0",
        worker_dashboard_address="127.0.0.1:0",
        silence_logs=logging.CRITICAL,
        local_directory=worker_space,
    )
    if workers is None:
        return dask.LocalCluster(n_workers=1, threads_per_worker=usable_cpus(), processes=False,
                            **common)
    from multiprocessing import resource_tracker

    with _children_silent():
        # ensure_running unblocks SIGINT and SIGTERM in this thread as it returns: the mask
        # put back, so that the worker processes start with the caller's (see
        # stop_signals.in_background).
        mask = signal.pthread_sigmask(signal.SIG_BLOCK, [])
        resource_tracker.ensure_running()
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        return dask.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                            host="127.0.0.1", **common)


def kill_left_workers(seconds: float = 10) -> None:
    """Kills the worker processes of this process that a cluster's close left (one that
    failed, out of memory, say). They start with the stop signals blocked (see
    stop_signals.in_background), so the SIGTERM that multiprocessing sends them as Python
    exits would not end them, and the exit would wait for them for ever."""
    import multiprocessing

    for child in multiprocessing.active_children():
        child.kill()
    for child in multiprocessing.active_children():
        child.join(seconds)
