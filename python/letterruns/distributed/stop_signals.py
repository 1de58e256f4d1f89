"""The command's stop signals as events. Ctrl-C at a terminal (SIGINT, to the whole process
group), `timeout` and `kill` (SIGTERM) and a closed terminal (SIGHUP) each stop a run. The
handler only records the signal: it never raises, so no code, the command's or Dask's, is cut
short between two of its steps. The command looks for a recorded signal between its own steps
(`check`) and while it waits (`wait`), and stops the run where it chooses. The handler stays
in place until the command has said its last line; then the signals are ignored (`retire`).

Work the command does not own and that may start processes (a cluster's start, a scheduler's
connection) runs on a thread of its own with the stop signals blocked (`in_background`): the
processes it starts inherit the mask, so a signal to the process group reaches the command
alone, and the command stops them."""

import signal
import threading
import time
from collections.abc import Callable
from types import FrameType
from typing import TYPE_CHECKING, Any, TypeVar

if TYPE_CHECKING:  # imported where used: the handler is set before any import it can wait for
    from concurrent.futures import Future

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# How often a wait looks for a signal: a stop is seen within this time.
POLL_SECONDS = 0.01

T = TypeVar("T")


class Stopped(Exception):
    """Raised by the command's own code, where it chooses, once a stop signal came."""

    def __init__(self, signum: int) -> None:
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


class StopSignals:
    """Records the stop signals as they come, in order."""

    def __init__(self) -> None:
        self.received: list[int] = []

    def install(self) -> None:
        for stop_signal in STOP_SIGNALS:
            signal.signal(stop_signal, self._record)

    def _record(self, signum: int, frame: FrameType | None) -> None:
        del frame
        self.received.append(signum)

    def retire(self) -> None:
        """Ignores the stop signals from now on, once the command has said its last line: one
        then has nothing left to stop. Python, as it ends, would put back the default actions,
        which end the process by the signal: ignored, the status stays the command's."""
        for stop_signal in STOP_SIGNALS:
            signal.signal(stop_signal, signal.SIG_IGN)

    def check(self) -> None:
        """Raises Stopped once a stop signal has come."""
        if self.received:
            raise Stopped(self.received[0])

    def wait(self, done: Callable[[], bool]) -> None:
        """Waits until done(); raises Stopped as soon as a stop signal has come."""
        while not done():
            self.check()
            time.sleep(POLL_SECONDS)
        self.check()


def in_background(call: Callable[[], T]) -> "Future[T]":
    """call() on a thread of its own with the stop signals blocked, so that the processes it
    starts, and the threads it starts and theirs, never take them: its result or exception in
    the Future."""
    from concurrent.futures import Future

    future: Future[T] = Future()

    def run() -> None:
        signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            future.set_result(call())
        except BaseException as error:  # handed to whoever waits on the future
            future.set_exception(error)

    threading.Thread(target=run, name="letterruns-start", daemon=True).start()
    return future


def ignore_unraisable(unraisable: Any) -> None:
    """For sys.unraisablehook once the command has said its one line: what Python frees
    afterwards adds nothing to it."""
    del unraisable
