"""The command `python3 -m letterruns.distributed`: its arguments, what it says on standard
error and with which status, and its answer to signals. Imports stay light until the run
needs more, so that the first line comes at once.

Statuses: 0, every output is new and whole (a stop signal that came while the outputs were
put in place was held until the last one was, and a line says so); 1, a failure, in one
line, with the old outputs as they were; 2, a usage error; 128 + N, stopped by signal N
before any output was replaced."""

import argparse
import contextlib
import importlib.util
import math
import re
import signal
import sys
import time
from collections.abc import Iterator
from types import FrameType
from typing import Any, NoReturn

from .cluster import local_cluster, quiet_dask, usable_cpus, worker_space
from .errors import SchedulerLost, describe
from .pauses import pause
from .startup import STOP_SIGNALS

PROGRAM = "letterruns.distributed"
# How long the command waits for a scheduler to answer, and then for a worker to join it.
DEFAULT_TIMEOUT = 10
DEPENDENCIES = ("distributed", "fsspec")
DEBIAN_PACKAGES = "python3-distributed, python3-fsspec, python3-tqdm"
MIB = 1 << 20
# A scheduler's address as Dask's clients take it: PROTOCOL://HOST:PORT, or HOST:PORT.
_SCHEDULER = re.compile(r"((tcp|tls|ws|wss|ucx)://)?(\[[0-9A-Fa-f:.]+\]|[^/:\s]+):\d+/?")


class Interrupted(KeyboardInterrupt):
    """A stop signal, raised where the main thread is."""

    def __init__(self, signum: int) -> None:
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


class _Signals:
    """The stop signals' handler: raises Interrupted, or, while `holding`, keeps the first
    signal for later."""

    def __init__(self) -> None:
        self.holding = False
        self.held: list[int] = []
        self.previous: dict[int, Any] = {}

    def install(self) -> None:
        for stop_signal in STOP_SIGNALS:
            self.previous[stop_signal] = signal.signal(stop_signal, self.handle)

    def restore(self) -> None:
        for stop_signal, handler in self.previous.items():
            signal.signal(stop_signal, handler)

    def handle(self, signum: int, frame: FrameType | None) -> None:
        del frame
        if self.holding:
            self.held.append(signum)
            return
        # Once: what follows (tasks stopped, scratch removed) must not be cut short.
        for stop_signal in STOP_SIGNALS:
            signal.signal(stop_signal, signal.SIG_IGN)
        raise Interrupted(signum)

    @contextlib.contextmanager
    def held_until_done(self) -> Iterator[None]:
        """Holds the signals while a step that must not be cut (a cluster's start) runs; one
        that came meanwhile stops the command after it."""
        self.holding = True
        try:
            yield
        except Exception:
            # A failure the signal caused (a worker process it stopped as it started).
            if not self.held:
                raise
        finally:
            self.holding = False
        if self.held:
            self.handle(self.held[0], None)


def _ignore_unraisable(unraisable: Any) -> None:
    del unraisable


def say(message: str) -> None:
    print(f"{PROGRAM}: {message}", file=sys.stderr, flush=True)


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        say(f"{message} (see --help)")
        sys.exit(2)


def _positive(kind: type[int] | type[float]) -> Any:
    def parse(text: str) -> int | float:
        try:
            value = kind(text)
        except ValueError:
            value = 0
        if not (value > 0 and math.isfinite(value)):
            raise argparse.ArgumentTypeError(f"{text!r} is not a finite number above 0")
        return value

    return parse


def _workers(text: str) -> int:
    value = int(_positive(int)(text))
    if value > usable_cpus():
        raise argparse.ArgumentTypeError(
            f"{value} is more than the {usable_cpus()} CPUs this process may use, the most "
            "worker processes it starts"
        )
    return value


def _scheduler(text: str) -> str:
    if not _SCHEDULER.fullmatch(text):
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a scheduler's address: give PROTOCOL://HOST:PORT, as "
            "tcp://10.0.0.5:8786, of a running scheduler"
        )
    return text


def _arguments(argv: list[str] | None) -> argparse.Namespace:
    parser = _Parser(
        prog="python3 -m letterruns.distributed",
        description="Scans files on a Dask cluster and writes, for each FILE, its lines to "
        "OUTPUT/NAME.lines and its progress lines to OUTPUT/NAME.progress, byte for byte "
        "what `letterruns < FILE` writes to standard output and standard error. Earlier "
        "outputs of those names are replaced together once every new one is whole.",
    )
    parser.add_argument("files", nargs="+", metavar="FILE",
                        help="a local path (any name), or an fsspec URL (scheme://...)")
    parser.add_argument("--output", required=True, metavar="URL",
                        help="a folder every worker sees, or an object store URL")
    where = parser.add_mutually_exclusive_group()
    where.add_argument(
        "--scheduler", type=_scheduler, metavar="ADDRESS",
        help="a running scheduler, e.g. tcp://10.0.0.5:8786; without it and --workers, "
        "threads of this process (the scan does not hold the GIL), with no cluster",
    )
    where.add_argument("--workers", type=_workers, metavar="N",
                       help="N worker processes on this machine instead of threads, at most "
                       "one a CPU this process may use")
    parser.add_argument(
        "--offsets", action="store_true",
        help="also OUTPUT/NAME.offsets: the input offset of each run, in decimal, one a line, "
        "line N for the run on line N of NAME.lines",
    )
    parser.add_argument(
        "--wide", action="store_true",
        help="also OUTPUT/NAME.wide: the wide runs (UTF-16LE text, as Windows programs keep it), "
        "a run's Latin-1 text a line; with --offsets, OUTPUT/NAME.wide.offsets beside it",
    )
    parser.add_argument("--part-chunks", type=_positive(int), default=None,
                        help=argparse.SUPPRESS)
    parser.add_argument(
        "--timeout", type=_positive(float), default=DEFAULT_TIMEOUT, metavar="SECONDS",
        help=f"how long to wait for the scheduler, then for a worker (default "
        f"{DEFAULT_TIMEOUT})",
    )
    return parser.parse_args(argv)


def main(argv: list[str] | None = None) -> int:
    signals = _Signals()
    signals.install()
    try:
        args = _arguments(argv)
        pause("planning")
        return _command(args, signals)
    except KeyboardInterrupt as interruption:
        # What the signal cut short may fail again as Python frees it (a Dask future left half
        # made raises in its __del__): the one line below says all there is.
        sys.unraisablehook = _ignore_unraisable
        say("interrupted")
        return 128 + getattr(interruption, "signum", signal.SIGINT)
    except Exception as error:  # whatever a store's package raises: one line, never a trace
        say(describe(error))
        return 1
    finally:
        signals.restore()


def _command(args: argparse.Namespace, signals: _Signals) -> int:
    started = time.monotonic()
    missing = [name for name in DEPENDENCIES if importlib.util.find_spec(name) is None]
    if missing:
        say(f"needs Python's {' and '.join(missing)}: install the Debian packages "
            f"{DEBIAN_PACKAGES}")
        return 1
    from .plan import DEFAULT_PART_CHUNKS, Plan

    try:
        plan = Plan(args.files, args.output, args.part_chunks or DEFAULT_PART_CHUNKS,
                    offsets=args.offsets, wide=args.wide)
    except Exception as error:  # a store's package may raise anything
        say(describe(error))
        return 1
    for name in plan.left_out:
        say(f"left out {name}: it is one of this run's outputs")
    terminal = sys.stderr.isatty()
    if terminal:
        say(f"scanning {_count(len(plan.inputs), 'file')} ({plan.size / MIB:.1f} MiB) on "
            f"{_where(args)}")
    try:
        outputs = _run(args, plan, signals, terminal)
    except KeyboardInterrupt:
        raise
    except Exception as error:  # a worker's error comes back as whatever it raised
        say(describe(error))
        return 1
    if outputs is None:
        return 1
    if signals.held:
        say(f"{signal.Signals(signals.held[0]).name} came while the outputs were put in "
            "place: they were all replaced, and every one is new and whole")
        return 0
    seconds = time.monotonic() - started
    lines = sum(_size_of(plan.output, paths[0]) for paths in outputs)
    say(f"{_count(len(plan.inputs), 'file')}, {_count(plan.size, 'byte')} read, "
        f"{_count(lines, 'byte')} of lines, in {seconds:.2f} s "
        f"({plan.size / MIB / seconds:.1f} MiB/s)")
    return 0


def _where(args: argparse.Namespace) -> str:
    if args.scheduler:
        return f"the cluster at {args.scheduler}"
    if args.workers:
        return f"{args.workers} worker processes on this machine"
    return f"{usable_cpus()} threads of this process"


def _run(args: argparse.Namespace, plan: Any, signals: _Signals,
         terminal: bool) -> list[tuple[str, ...]] | None:
    """The run on its cluster or threads: the outputs, or None once a line said why not."""
    from .run import write_outputs
    from .threads import ThreadClient

    cluster = space = None
    client: Any
    try:
        if not args.scheduler and not args.workers:
            client = ThreadClient()
        else:
            quiet_dask()
            import distributed

            dask: Any = distributed  # Dask's calls carry no types
            if args.scheduler:
                try:
                    client = dask.Client(args.scheduler, timeout=args.timeout)
                except (OSError, TimeoutError) as error:
                    say(f"cannot reach the scheduler at {args.scheduler}: {describe(error)}")
                    return None
            else:
                space = worker_space()
                with signals.held_until_done():
                    pause("cluster start")
                    cluster = local_cluster(args.workers, space)
                    client = dask.Client(cluster)
        with client:
            if args.scheduler and not client.scheduler_info().get("workers"):
                say(f"waiting for a worker to join {args.scheduler} (up to {args.timeout:g} s)")
                try:
                    client.wait_for_workers(1, timeout=args.timeout)
                except TimeoutError:
                    say(f"no worker joined {args.scheduler} within {args.timeout:g} s")
                    return None
            bar = _progress_bar(plan.size) if terminal else None

            def hold() -> None:
                signals.holding = True

            def finished(files: int) -> None:
                say(f"first put in place the {_count(files, 'output')} that a killed run "
                    "left in its scratch folder")

            try:
                return write_outputs(plan, client, None if bar is None else bar.update,
                                     on_commit=hold, on_finished=finished)
            except Exception:
                # A client that gave up on its scheduler refuses what follows with a message
                # of its own, holding a whole task graph.
                if getattr(client, "status", None) == "closed":
                    raise SchedulerLost() from None
                raise
            finally:
                if bar is not None:
                    bar.close()
    finally:
        if cluster is not None:
            cluster.close()
        if space is not None:
            import shutil

            shutil.rmtree(space, ignore_errors=True)


def _count(number: int, noun: str) -> str:
    return f"{number} {noun}" + ("" if number == 1 else "s")


def _size_of(output: Any, path: str) -> int:
    import os

    return os.path.getsize(path) if output.local else int(output.fs.size(path))


def _progress_bar(total: int) -> Any:
    """A bar on standard error (tqdm, Debian package python3-tqdm, if installed)."""
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="B", unit_scale=True, desc="scanned", leave=False)
