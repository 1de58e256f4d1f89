"""The command's first answer to a stop signal, set as Python starts `python3 -m
letterruns.distributed`, before the package's imports: until the command sets its own, a
signal ends it at once with its one line, since nothing has been made yet."""

import os
import signal
import sys
from types import FrameType

# Ctrl-C at a terminal (SIGINT, to the whole process group), `timeout` and `kill` (SIGTERM),
# a closed terminal (SIGHUP): each stops the run, and the command says so.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
_MESSAGE = b"letterruns.distributed: interrupted\n"


def _end(signum: int, frame: FrameType | None) -> None:
    del frame
    os.write(2, _MESSAGE)
    os._exit(128 + signum)


def run_as_command() -> bool:
    """Whether this process is `python3 -m letterruns.distributed` still importing it."""
    argv = getattr(sys, "orig_argv", [])
    return sys.argv[:1] == ["-m"] and "-m" in argv and argv[argv.index("-m") + 1:][:1] == [
        "letterruns.distributed"]


def answer_signals() -> None:
    for stop_signal in STOP_SIGNALS:
        signal.signal(stop_signal, _end)
