"""The command `python3 -m letterruns.distributed`: its arguments, what it says on standard
error, its answer to signals, and the cluster it starts on this machine. The run itself (parts,
writing in place, joining on object stores) is letterruns.distributed.

Imports stay light until the cluster is needed, so that the first line comes at once.
"""

import argparse
import contextlib
import importlib.util
import os
import shutil
import signal
import sys
import tempfile
import time

PROGRAM = "letterruns.distributed"
# How long the command waits for a scheduler to answer, and then for a worker to join it.
DEFAULT_TIMEOUT = 10
DEPENDENCIES = ("distributed", "fsspec")
DEBIAN_PACKAGES = "python3-distributed, python3-fsspec, python3-tqdm"
# Ctrl-C at a terminal (SIGINT, to the whole process group), `timeout` and `kill` (SIGTERM),
# a closed terminal (SIGHUP): each stops the run and removes its scratch.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# Dask's worker space for a cluster of this machine, in the temporary folder, named after the
# process so that a later run removes a killed run's.
WORKER_SPACE_PREFIX = "letterruns-dask-"
MIB = 1 << 20
LOST_SCHEDULER = "the scheduler was lost or restarted: the run's tasks were cancelled"


class Interrupted(KeyboardInterrupt):
    """A stop signal, raised where the main thread is."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


class SchedulerLost(Exception):
    """The client gave up on its scheduler during the run."""


def say(message):
    print(f"{PROGRAM}: {message}", file=sys.stderr, flush=True)


def _positive(kind):
    def parse(text):
        try:
            value = kind(text)
        except ValueError:
            value = 0
        if not value > 0:
            raise argparse.ArgumentTypeError(f"{text!r} is not a number above 0")
        return value

    return parse


def _arguments(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m letterruns.distributed",
        description="Scans files on a Dask cluster and writes, for each FILE, its lines to "
        "OUTPUT/NAME.lines and its progress lines to OUTPUT/NAME.progress, byte for byte "
        "what `letterruns < FILE` writes to standard output and standard error. Earlier "
        "outputs of those names are replaced once every new one is whole.",
    )
    parser.add_argument("files", nargs="+", metavar="FILE",
                        help="a local path (any name), or an fsspec URL (scheme://...)")
    parser.add_argument("--output", required=True, metavar="URL",
                        help="a folder every worker sees, or an object store URL")
    where = parser.add_mutually_exclusive_group()
    where.add_argument(
        "--scheduler", metavar="ADDRESS",
        help="a running scheduler, e.g. tcp://10.0.0.5:8786; without it and --workers, "
        "threads of this process (the scan does not hold the GIL), with no cluster",
    )
    where.add_argument("--workers", type=_positive(int), metavar="N",
                       help="N worker processes on this machine instead of threads")
    parser.add_argument(
        "--offsets", action="store_true",
        help="also OUTPUT/NAME.offsets: the input offset of each run, in decimal, one a line, "
        "line N for the run on line N of NAME.lines",
    )
    parser.add_argument("--part-chunks", type=_positive(int), default=None,
                        help=argparse.SUPPRESS)
    parser.add_argument(
        "--timeout", type=_positive(float), default=DEFAULT_TIMEOUT, metavar="SECONDS",
        help=f"how long to wait for the scheduler, then for a worker (default "
        f"{DEFAULT_TIMEOUT})",
    )
    return parser.parse_args(argv)


def main(argv=None):
    args = _arguments(argv)
    previous = {}

    def interrupt(signum, frame):
        # Once: what follows (tasks stopped, scratch removed) must not be cut short.
        for stop_signal in STOP_SIGNALS:
            signal.signal(stop_signal, signal.SIG_IGN)
        raise Interrupted(signum)

    for stop_signal in STOP_SIGNALS:
        previous[stop_signal] = signal.signal(stop_signal, interrupt)
    try:
        return _command(args)
    except Interrupted as interruption:
        say("interrupted")
        return 128 + interruption.signum
    finally:
        for stop_signal, handler in previous.items():
            signal.signal(stop_signal, handler)


def _command(args):
    started = time.monotonic()
    missing = [name for name in DEPENDENCIES if importlib.util.find_spec(name) is None]
    if missing:
        say(f"needs Python's {' and '.join(missing)}: install the Debian packages "
            f"{DEBIAN_PACKAGES}")
        return 1
    from . import distributed as run

    try:
        plan = run.Plan(args.files, args.output, args.part_chunks or run.DEFAULT_PART_CHUNKS,
                        offsets=args.offsets)
    except (OSError, ValueError) as error:
        say(describe(error))
        return 1
    for name in plan.left_out:
        say(f"left out {name}: it is one of this run's outputs")
    terminal = sys.stderr.isatty()
    if args.scheduler:
        where = f"the cluster at {args.scheduler}"
    elif args.workers:
        where = f"{args.workers} worker processes on this machine"
    else:
        where = f"{_threads()} threads of this process"
    if terminal:
        say(f"scanning {_count(len(plan.inputs), 'file')} ({_mib(plan.size)}) on {where}")

    cluster = space = None
    try:
        if not args.scheduler and not args.workers:
            client = run.ThreadClient()
        else:
            _quiet_dask()
            from distributed import Client

            if args.scheduler:
                try:
                    client = Client(args.scheduler, timeout=args.timeout)
                except (OSError, TimeoutError) as error:
                    say(f"cannot reach the scheduler at {args.scheduler}: {describe(error)}")
                    return 1
            else:
                space = _worker_space()
                cluster = local_cluster(args.workers, space)
                client = Client(cluster)
        with client:
            if args.scheduler and not client.scheduler_info().get("workers"):
                say(f"waiting for a worker to join {args.scheduler} (up to {args.timeout:g} s)")
                try:
                    client.wait_for_workers(1, timeout=args.timeout)
                except TimeoutError:
                    say(f"no worker joined {args.scheduler} within {args.timeout:g} s")
                    return 1
            bar = _progress_bar(plan.size) if terminal else None
            try:
                outputs = run.write_outputs(
                    plan, client, on_progress=None if bar is None else bar.update
                )
            except Exception:
                # A client that gave up on its scheduler refuses what follows with a message
                # of its own, holding a whole task graph.
                if getattr(client, "status", None) == "closed":
                    raise SchedulerLost() from None
                raise
            finally:
                if bar is not None:
                    bar.close()
    except Interrupted:
        raise
    except Exception as error:  # a worker's error comes back as whatever it raised
        say(describe(error))
        return 1
    finally:
        if cluster is not None:
            cluster.close()
        if space is not None:
            shutil.rmtree(space, ignore_errors=True)
    seconds = time.monotonic() - started
    lines = sum(_size_of(plan.output, paths[0]) for paths in outputs)
    say(f"{_count(len(plan.inputs), 'file')}, {_count(plan.size, 'byte')} read, "
        f"{_count(lines, 'byte')} of lines, in {seconds:.2f} s "
        f"({plan.size / MIB / seconds:.1f} MiB/s)")
    return 0


def _threads():
    return len(os.sched_getaffinity(0))


def _count(number, noun):
    return f"{number} {noun}" + ("" if number == 1 else "s")


def _mib(size):
    return f"{size / MIB:.1f} MiB"


def _size_of(output, path):
    return os.path.getsize(path) if output.local else output.fs.size(path)


def _quiet_dask():
    """No log lines or warnings from Dask on the terminal: the command says what matters in
    its own lines. Dask's configuration gives some loggers levels of their own
    (distributed.client), so each is set once distributed is imported."""
    import logging
    import warnings

    # Read by the worker processes of a local cluster too, as Dask starts.
    os.environ["DASK_LOGGING__DISTRIBUTED"] = "critical"
    warnings.filterwarnings("ignore")
    import distributed  # noqa: F401  (configures its loggers as it is imported)

    for name in list(logging.root.manager.loggerDict):
        if name.split(".")[0] in ("distributed", "tornado", "asyncio", "bokeh"):
            logging.getLogger(name).setLevel(logging.CRITICAL + 1)


def _worker_space():
    """A temporary folder for Dask's worker space, after removing those of runs that were
    killed."""
    root = tempfile.gettempdir()
    with contextlib.suppress(OSError):
        for name in os.listdir(root):
            pid = name[len(WORKER_SPACE_PREFIX):].split("-", 1)[0]
            if name.startswith(WORKER_SPACE_PREFIX) and pid.isdigit():
                from .distributed import _alive

                if not _alive(int(pid)):
                    shutil.rmtree(os.path.join(root, name), ignore_errors=True)
    return tempfile.mkdtemp(prefix=f"{WORKER_SPACE_PREFIX}{os.getpid()}-")


def local_cluster(workers=None, worker_space=None):
    """A Dask cluster on this machine: without `workers`, one worker of as many threads as
    this process may use, in this process; else that many worker processes of one thread.
    Every listener is on 127.0.0.1. (The command without --workers needs no cluster: it runs
    the tasks on threads of its own, letterruns.distributed.ThreadClient.)"""
    import logging

    from distributed import LocalCluster

    common = dict(
        dashboard_address="127.0.0.1:0",
        worker_dashboard_address="127.0.0.1:0",
        silence_logs=logging.CRITICAL,
        local_directory=worker_space,
    )
    if workers is None:
        return LocalCluster(n_workers=1, threads_per_worker=_threads(), processes=False,
                            **common)
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                        host="127.0.0.1", preload=[__name__], **common)


def dask_setup(worker):
    """Run in each worker process of a local cluster (a preload): Ctrl-C at a terminal reaches
    the whole process group, and the command, not its workers, answers it."""
    del worker
    with contextlib.suppress(ValueError):  # not the main thread: nothing to do
        signal.signal(signal.SIGINT, signal.SIG_IGN)


def _progress_bar(total):
    """A bar on standard error (tqdm, Debian package python3-tqdm, if installed)."""
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="B", unit_scale=True, desc="scanned", leave=False)


def describe(error):
    """One line for an error, whatever raised it."""
    name = type(error).__name__
    if name == "KilledWorker":
        return ("a part's task was running on each of the workers that died, one after the "
                "other; the run gave up")
    if name in ("CancelledError", "FutureCancelledError", "SchedulerLost"):
        return LOST_SCHEDULER
    if name in ("CommClosedError", "StreamClosedError"):
        return "the connection to the scheduler was lost"
    if isinstance(error, FileNotFoundError):
        return f"{error.filename or error}: no such file or directory"
    if isinstance(error, PermissionError):
        return f"{error.filename or error}: permission denied"
    if isinstance(error, OSError) and error.strerror:
        where = f"{error.filename}: " if error.filename else ""
        return f"{where}{error.strerror.lower()}"
    return str(error) or name


if __name__ == "__main__":
    from letterruns.distributed_command import main as _main

    sys.exit(_main())
