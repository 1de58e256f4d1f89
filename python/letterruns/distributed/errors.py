"""What a run raises, and the one line the command says for any error."""

LOST_SCHEDULER = "the scheduler was lost or restarted: the run's tasks were cancelled"
# What Python says when the system gives it no thread.
NO_THREAD = "can't start new thread"


class InputChanged(RuntimeError):
    """An input changed while the run read it: its output would match neither version."""


class RunStopped(RuntimeError):
    """The run was stopped: its tasks end at their next block."""


class UnsuitableInput(ValueError):
    """An input the run cannot scan as a file of known size."""


class UnsuitableOutput(ValueError):
    """An output location that would lose or mix up output."""


class SchedulerLost(Exception):
    """The client gave up on its scheduler during the run."""


def shown(name: object) -> str:
    """A path or URL as a message shows it: as it is, unless it holds a character that is not
    printable (a newline, say) or a backslash; then as Python's repr writes it, quoted and
    escaped. The message stays one line, and a backslash shown is always an escape."""
    text = str(name)
    return text if text.isprintable() and "\\" not in text else repr(text)


def reason(error: OSError) -> str:
    """An OSError's reason in lower case, without its path."""
    return (error.strerror or str(error)).lower()


def with_name(error: OSError, path: str) -> OSError:
    """The error naming `path` in place of the path it names."""
    return type(error)(error.errno, error.strerror, path)


def with_path(error: OSError, path: str) -> OSError:
    """The error naming `path`, when it names none (a write's ENOSPC, for one)."""
    if error.filename or not error.errno:
        return error
    return with_name(error, path)


def first_cause(error: BaseException) -> BaseException:
    """The error that began the chain `error` ends: what was being handled, or raised from,
    as each one was raised."""
    seen = {id(error)}
    while True:
        cause = error.__cause__ or (None if error.__suppress_context__ else error.__context__)
        if cause is None or id(cause) in seen:
            return error
        seen.add(id(cause))
        error = cause


def describe(error: BaseException) -> str:
    """One line for an error, whatever raised it."""
    if isinstance(error, AssertionError) and first_cause(error) is not error:
        # A library's check of its own state, failing as it cleans up after the failure
        # (Dask's "Status.running" as a cluster that did not start closes).
        return describe(first_cause(error))
    if isinstance(error, MemoryError):
        return "out of memory"
    if isinstance(error, RuntimeError) and str(error) == NO_THREAD:
        return (f"{NO_THREAD}: out of memory, or of processes (see ulimit -v and "
                "ulimit -u)")
    name = type(error).__name__
    if name == "KilledWorker":
        return ("a part's task was running on each of the workers that died, one after the "
                "other; the run gave up")
    # Which of them a lost scheduler gives depends on where the client was: one line for all.
    if name in ("CancelledError", "FutureCancelledError", "SchedulerLost", "CommClosedError",
                "StreamClosedError"):
        return LOST_SCHEDULER
    if isinstance(error, FileNotFoundError):
        return f"{shown(error.filename or error)}: no such file or directory"
    if isinstance(error, PermissionError):
        return f"{shown(error.filename or error)}: permission denied"
    if isinstance(error, OSError) and error.strerror:
        where = f"{shown(error.filename)}: " if error.filename else ""
        return f"{where}{error.strerror.lower()}"
    text = " ".join(str(error).split())
    return text or name
