"""Run in each worker process of the command's local cluster (a Dask preload): Ctrl-C at a
terminal reaches the whole process group, and the command, not its workers, answers it."""

import contextlib
import signal
from typing import Any


def dask_setup(worker: Any) -> None:
    del worker
    with contextlib.suppress(ValueError):  # not the main thread: nothing to do
        signal.signal(signal.SIGINT, signal.SIG_IGN)
