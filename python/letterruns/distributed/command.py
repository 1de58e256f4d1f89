"""The command `python3 -m letterruns.distributed`: its arguments, what it says on standard
error and with which status, and its answer to signals. Imports stay light until the run
needs more, so that the first line comes at once.

Statuses: 0, every output is new and whole (a stop signal that came once they were being
put in place was held until the last one was, and a line after the summary says it came); 1,
a failure, in one line, with the old outputs as they were; 2, a usage error; 128 + N,
stopped by signal N before any output was replaced."""

import argparse
import importlib.util
import math
import os
import re
import signal
import sys
import time
from concurrent.futures import Future
from typing import Any, NoReturn

from .. import CHUNK_SIZE
from .cluster import (
    kill_left_workers, local_cluster, quiet_dask, remove_stale_worker_spaces, usable_cpus,
    worker_space,
)
from .errors import SchedulerLost, describe, first_cause, shown
from .pauses import pause
from .plan import DEFAULT_PART_CHUNKS
from .stop_signals import StopSignals, Stopped, ignore_unraisable, in_background

PROGRAM = "letterruns.distributed"
# How long the command waits for a scheduler to answer, and then for a worker to join it.
DEFAULT_TIMEOUT = 10
DEPENDENCIES = ("distributed", "fsspec")
DEBIAN_PACKAGES = "python3-distributed, python3-fsspec, python3-tqdm"
# The interpreter Debian's packages are for.
DEBIAN_PYTHON = "/usr/bin/python3"
MIB = 1 << 20
# A scheduler's address as Dask's clients take it: PROTOCOL://HOST:PORT, or HOST:PORT.
_SCHEDULER = re.compile(r"((tcp|tls|ws|wss|ucx)://)?(\[[0-9A-Fa-f:.]+\]|[^/:\s]+):\d+/?")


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


def _output(text: str) -> str:
    if not text:
        raise argparse.ArgumentTypeError(
            "'' names no folder: give a folder, . for this one, or an object store URL")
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
    parser.add_argument("--output", required=True, type=_output, metavar="URL",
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
    parser.add_argument(
        "--part-chunks", type=_positive(int), default=None, metavar="N",
        help=f"the chunks of {CHUNK_SIZE} bytes in one task's part of an input (default "
        f"{DEFAULT_PART_CHUNKS}, about {DEFAULT_PART_CHUNKS * CHUNK_SIZE / MIB:.0f} MiB)",
    )
    parser.add_argument(
        "--timeout", type=_positive(float), default=DEFAULT_TIMEOUT, metavar="SECONDS",
        help=f"how long to wait for the scheduler, then for a worker (default "
        f"{DEFAULT_TIMEOUT})",
    )
    return parser.parse_args(argv)


def main(argv: list[str] | None = None, signals: StopSignals | None = None) -> int:
    """The command; `signals`, the stop signals' handler already in place (`__main__` sets it
    first thing), else one set here. It stays in place until the command's last line; then the
    stop signals are ignored."""
    if signals is None:
        signals = StopSignals()
        signals.install()
    try:
        args = _arguments(argv)
        pause("planning")
        signals.check()
        return _command(args, signals)
    except Stopped as stop:
        sys.unraisablehook = ignore_unraisable  # before the error's frames are freed
        say("interrupted")
        return 128 + stop.signum
    except Exception as error:  # whatever a store's package raises: one line, never a trace
        sys.unraisablehook = ignore_unraisable
        say(describe(error))
        return 1
    finally:
        # The command's lines are all it says: what Python frees as the process ends (Dask's
        # and multiprocessing's objects, whose finalizers may fail then) adds nothing, and a
        # stop signal can no longer change the status.
        sys.unraisablehook = ignore_unraisable
        signals.retire()


def _command(args: argparse.Namespace, signals: StopSignals) -> int:
    started = time.monotonic()
    missing = [name for name in DEPENDENCIES if importlib.util.find_spec(name) is None]
    if missing:
        say(_what_to_install(missing))
        return 1
    from .plan import DEFAULT_PART_CHUNKS, Plan

    # Looking at the inputs may wait on a store or a server: the wait is the command's, so
    # that a stop signal ends it.
    planning: Future[Plan] = in_background(
        lambda: Plan(args.files, args.output, args.part_chunks or DEFAULT_PART_CHUNKS,
                     offsets=args.offsets, wide=args.wide))
    signals.wait(planning.done)
    try:
        plan = planning.result()
    except Exception as error:  # a store's package may raise anything
        say(describe(error))
        return 1
    for name in plan.left_out:
        say(f"left out {shown(name)}: it is one of this run's outputs")
    terminal = sys.stderr.isatty()
    if terminal:
        say(f"scanning {_count(len(plan.inputs), 'file')} ({plan.size / MIB:.1f} MiB) on "
            f"{_where(args)}")
    # A stop signal that comes once the outputs are being replaced is held: the run goes on
    # to its end, and the last line says that it came.
    committing: list[int] = []
    try:
        outputs = _run(args, plan, signals, terminal, committing)
    except Stopped:
        raise
    except Exception as error:  # a worker's error comes back as whatever it raised
        say(describe(error))
        return 1
    if outputs is None:
        return 1
    seconds = time.monotonic() - started
    lines = sum(_size_of(plan.output, paths[0]) for paths in outputs)
    say(f"{_count(len(plan.inputs), 'file')}, {_count(plan.size, 'byte')} read, "
        f"{_count(lines, 'byte')} of lines, in {seconds:.2f} s "
        f"({plan.size / MIB / seconds:.1f} MiB/s)")
    if signals.received:
        name = signal.Signals(signals.received[0]).name
        if committing[0]:
            say(f"{name} came while the outputs were put in place: they were all replaced, "
                "and every one is new and whole")
        else:
            say(f"{name} came after the last output was put in place: every one is new and "
                "whole")
    return 0


def _what_to_install(missing: list[str]) -> str:
    """The line for missing packages, naming the interpreter that lacks them: the python3
    first on PATH may be another than the one that has them."""
    interpreter = shown(sys.executable or "python3")
    needs = f"needs Python's {' and '.join(missing)} for {interpreter}"
    if sys.prefix == sys.base_prefix and (
            os.path.realpath(sys.executable) == os.path.realpath(DEBIAN_PYTHON)):
        return f"{needs}: install the Debian packages {DEBIAN_PACKAGES}"
    return (f"{needs}: install with {interpreter} -m pip install {' '.join(missing)} (the "
            f"Debian packages {DEBIAN_PACKAGES} are for {DEBIAN_PYTHON})")


def _where(args: argparse.Namespace) -> str:
    if args.scheduler:
        return f"the cluster at {args.scheduler}"
    if args.workers:
        return f"{args.workers} worker processes on this machine"
    return f"{usable_cpus()} threads of this process"


def _run(args: argparse.Namespace, plan: Any, signals: StopSignals, terminal: bool,
         committing: list[int]) -> list[tuple[str, ...]] | None:
    """The run on its cluster or threads: the outputs, or None once a line said why not.
    Appends to `committing` the number of stop signals that had come when the last output
    was in place."""
    from .run import write_outputs
    from .threads import ThreadClient

    remove_stale_worker_spaces()
    cluster = space = None
    client: Any
    try:
        if not args.scheduler and not args.workers:
            client = ThreadClient()
        else:
            quiet_dask()
            if args.scheduler:
                client = _connect(args, signals)
                if client is None:
                    return None
            else:
                space = worker_space()
                cluster, client = _start_cluster(args.workers, space, signals)
        with client:
            if args.scheduler and not client.scheduler_info().get("workers"):
                say(f"waiting for a worker to join {args.scheduler} (up to {args.timeout:g} s)")
                joined: Future[Any] = in_background(
                    lambda: client.wait_for_workers(1, timeout=args.timeout))
                signals.wait(joined.done)
                try:
                    joined.result()
                except TimeoutError:
                    say(f"no worker joined {args.scheduler} within {args.timeout:g} s")
                    return None
            bar = _progress_bar(plan.size) if terminal else None

            def finished(files: int) -> None:
                say(f"first put in place the {_count(files, 'output')} that a killed run "
                    "left in its scratch folder")

            try:
                outputs = write_outputs(plan, client, None if bar is None else bar.update,
                                        on_finished=finished, check_stop=signals.check)
            except Exception:
                # A client that gave up on its scheduler refuses what follows with a message
                # of its own, holding a whole task graph.
                if getattr(client, "status", None) == "closed":
                    raise SchedulerLost() from None
                raise
            finally:
                if bar is not None:
                    bar.close()
            committing.append(len(signals.received))
            pause("committed")
            return outputs
    finally:
        try:
            if cluster is not None:
                cluster.close()
        finally:
            if cluster is not None:
                kill_left_workers()
            if space is not None:
                import shutil

                shutil.rmtree(space, ignore_errors=True)


def _connect(args: argparse.Namespace, signals: StopSignals) -> Any:
    """A client of the scheduler at args.scheduler, or None once a line said why not. A stop
    signal does not wait for the connection: one that comes later is closed."""
    import distributed

    dask: Any = distributed  # Dask's calls carry no types
    connecting: Future[Any] = in_background(
        lambda: dask.Client(args.scheduler, timeout=args.timeout))
    try:
        signals.wait(connecting.done)
    except Stopped:
        connecting.add_done_callback(_close_client)
        raise
    try:
        return connecting.result()
    except (OSError, TimeoutError) as error:
        say(f"cannot reach the scheduler at {args.scheduler}: {describe(error)}")
        return None


def _close_client(connecting: Any) -> None:
    if connecting.exception() is None:
        connecting.result().close()


def _start_cluster(workers: int, space: str, signals: StopSignals) -> tuple[Any, Any]:
    """(cluster, client) of `workers` worker processes on this machine. Their start goes on
    on a thread of its own, with the stop signals blocked, so neither the start nor the
    processes it makes are cut short by one; a stop signal meanwhile lets the start end,
    then closes the cluster, so that no process is left."""
    import distributed

    dask: Any = distributed  # Dask's calls carry no types

    def start() -> tuple[Any, Any]:
        pause("cluster start")
        cluster = local_cluster(workers, space)
        try:
            return cluster, dask.Client(cluster)
        except BaseException:
            cluster.close()
            raise

    starting = in_background(start)
    try:
        signals.wait(starting.done)
    except Stopped:
        try:
            if starting.exception() is None:
                cluster, client = starting.result()
                client.close()
                cluster.close()
        finally:
            kill_left_workers()
        raise
    try:
        return starting.result()
    except Exception as error:  # Dask's, after whatever the start ran into first
        raise RuntimeError(f"the local cluster (--workers {workers}) could not start: "
                           f"{describe(first_cause(error))}") from None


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
    # Binary units (MiB), as the command's lines give sizes.
    return tqdm(total=total, unit="iB", unit_scale=True, unit_divisor=1024, desc="scanned",
                leave=False)
