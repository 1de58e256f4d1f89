"""The client's side of a run: tasks submitted, progress reported, inputs checked again,
the new outputs put in place together, and, on a failure or an interruption, the tasks
stopped before the scratch goes."""

import contextlib
import os
import posixpath
import time
from collections.abc import Callable, Iterable, Iterator
from typing import Any

from . import tasks
from .errors import UnsuitableInput, UnsuitableOutput, describe, shown, with_path
from .pauses import pause
from .plan import DEFAULT_PART_CHUNKS, Plan, planned_inputs
from .scratch import commit, make_scratch, remove_stale_scratch, run_identity

# How long a stopped run waits for its tasks that are already scanning to notice.
STOP_WAIT_SECONDS = 30
STOP_POLL_SECONDS = 0.02
# How often the client looks at the tasks it waits for.
WAIT_POLL_SECONDS = 0.01

OnProgress = Callable[[int], Any] | None
CheckStop = Callable[[], Any]


def _go_on() -> None:
    """No stop to look for: a caller of the library stops a run by an exception of its own
    (Ctrl-C's KeyboardInterrupt)."""


def _finished(futures: Iterable[Any], check_stop: CheckStop) -> Iterator[Any]:
    """Yields the futures as they finish, of either kind of client, calling check_stop()
    between looks: the client never waits where a stop cannot reach it. A failed future fails
    the run where its result is asked for."""
    pending = list(futures)
    while pending:
        check_stop()
        still = []
        for future in pending:
            if future.done():
                yield future
            else:
                still.append(future)
        if len(still) == len(pending):
            time.sleep(WAIT_POLL_SECONDS)
        pending = still


def _results(futures: Iterable[Any], check_stop: CheckStop) -> list[Any]:
    """Each future's result, in order, once all have finished; the first failure fails it."""
    futures = list(futures)
    for future in _finished(futures, check_stop):
        future.result()
    return [future.result() for future in futures]


def _client_or_current(client: Any) -> Any:
    if client is not None:
        return client
    from distributed import get_client

    return get_client()


def _stop(client: Any, run: str, futures: Iterable[Any]) -> None:
    """Cancels the run's futures, then waits (bounded) until no task of the run is still
    scanning on any worker: only then may its scratch go."""
    with contextlib.suppress(Exception):
        client.cancel(list(futures))
    deadline = time.monotonic() + STOP_WAIT_SECONDS
    while time.monotonic() < deadline:
        try:
            counts = client.run(tasks.stop_run_here, run, on_error="ignore")
        except Exception:
            return
        if not any(counts.values()):
            return
        time.sleep(STOP_POLL_SECONDS)


def _check_workers_see(client: Any, plan: Plan, scratch: str) -> None:
    """Refuses an output some worker cannot see (a local folder on a cluster whose workers
    are on other machines that do not share it): a file the client writes there must read
    the same on every worker."""
    output = plan.output
    token = os.urandom(16).hex().encode()
    probe = posixpath.join(scratch, "probe")
    if output.local:
        _write(probe, token)
    else:
        output.fs.pipe_file(probe, token)
    seen = client.run(tasks.sees, output.fs, probe, token, on_error="return")
    # A worker whose look failed (out of memory, say) is not one that cannot see.
    for worker, sees in sorted(seen.items()):
        if isinstance(sees, BaseException):
            raise RuntimeError(f"worker {worker} could not look at {shown(output.name)}: "
                               f"{describe(sees)}")
    blind = sorted(worker for worker, sees in seen.items() if sees is not True)
    if blind:
        raise UnsuitableOutput(
            f"{shown(output.name)}: worker {blind[0]} cannot see this folder"
            + (f" (nor can {len(blind) - 1} more)" if len(blind) > 1 else "")
            + "; give a folder every worker shares, or an object store"
        )


def _write(path: str, data: bytes) -> None:
    try:
        with open(path, "wb") as file:
            file.write(data)
    except OSError as error:
        raise with_path(error, path) from None


def scan_files(paths: Iterable[Any], client: Any = None,
               part_chunks: int = DEFAULT_PART_CHUNKS,
               storage_options: dict[str, Any] | None = None) -> list[tuple[bytes, bytes]]:
    """[(lines, progress), ...] for each of `paths`, in order, held by the client: for inputs
    whose output fits in memory (see scan_files_to for the rest).

    `client` is a distributed.Client (default: the current one); `part_chunks` the chunks of
    511 bytes in one task; `storage_options` go to fsspec for every URL.
    """
    inputs = planned_inputs(paths, part_chunks, storage_options)
    client = _client_or_current(client)
    run = run_identity()
    planned: list[list[Any]] = []
    try:
        for put in inputs:
            planned.append([client.submit(tasks.scan_range_in_memory, put.source, offset,
                                          length, run, pure=False)
                            for offset, length in put.parts])
        results = []
        for futures in planned:
            parts = client.gather(futures)
            results.append((b"".join(p[0] for p in parts), b"".join(p[1] for p in parts)))
        for put in inputs:
            put.check_unchanged()
        return results
    except BaseException:
        _stop(client, run, [f for futures in planned for f in futures])
        raise


def scan_file(path: Any, client: Any = None, part_chunks: int = DEFAULT_PART_CHUNKS,
              storage_options: dict[str, Any] | None = None) -> tuple[bytes, bytes]:
    """(lines, progress) of one file; see scan_files."""
    return scan_files([path], client, part_chunks, storage_options)[0]


def scan_files_to(paths: Iterable[Any], output: str, client: Any = None,
                  part_chunks: int = DEFAULT_PART_CHUNKS,
                  storage_options: dict[str, Any] | None = None,
                  on_progress: OnProgress = None,
                  offsets: bool = False, wide: bool = False) -> list[tuple[str, ...]]:
    """Scans each of `paths` and writes its lines to OUTPUT/NAME.lines and its progress lines
    to OUTPUT/NAME.progress, NAME being the input's file name; with `offsets`, each line's
    input offset too, in decimal, line N's on line N of OUTPUT/NAME.offsets. With `wide`, its
    wide runs (UTF-16LE text) to OUTPUT/NAME.wide, each run's text a line in Latin-1, one byte
    a code unit; with `offsets` too, each run's input offset on its line of
    OUTPUT/NAME.wide.offsets. Returns those paths, for each input: (lines, progress), then
    offsets, wide and wide offsets as asked, in that order.

    `output` is a folder or an fsspec URL that every worker can see: one that a worker cannot
    (a memory store, a folder not shared with workers on other machines) is refused before
    anything runs. The files are made in a scratch folder in `output`, and the new outputs
    replace the old ones together, once every one is whole and every input is as it was when
    the run began; a journal on disk lets the next run finish the renames of a run killed
    among them. On a failure or an interruption before then (KeyboardInterrupt) the run's
    tasks are stopped first, then its scratch removed, and the old outputs stay. Inputs that
    are outputs of this same run are refused (see Plan, which the command uses to leave them
    out). `on_progress(bytes)` is called as parts finish.
    """
    plan = Plan(paths, output, part_chunks, storage_options, offsets, wide)
    if plan.left_out:
        raise UnsuitableInput(f"{shown(plan.left_out[0])}: is an output of this same run")
    return write_outputs(plan, _client_or_current(client), on_progress)


def write_outputs(plan: Plan, client: Any, on_progress: OnProgress = None,
                  on_commit: Callable[[], Any] | None = None,
                  on_finished: Callable[[int], Any] | None = None,
                  check_stop: CheckStop = _go_on) -> list[tuple[str, ...]]:
    """scan_files_to for a Plan already made: the run itself. `on_commit()` is called just
    before the first output is replaced; `on_finished(files)` when a killed run's renames
    were finished first. `check_stop()` is called between the run's steps and while it waits,
    up to the commit: what it raises stops the run there, its tasks stopped and its scratch
    removed."""
    output = plan.output
    run = run_identity()
    submitted: list[Any] = []
    finished = False
    scratch = None
    try:
        output.make_folder()
        pause("folder made")
        _, put_in_place = remove_stale_scratch(output)
        if put_in_place and on_finished is not None:
            on_finished(put_in_place)
        check_stop()
        scratch = make_scratch(output, run)
        pause("scratch made")
        check_stop()
        _check_workers_see(client, plan, scratch)
        pause("sizing")
        check_stop()
        write = _write_in_place if output.local else _write_joined
        made = write(client, plan, scratch, run, submitted, on_progress, check_stop)
        pause("checking")
        check_stop()
        _check_inputs(client, plan, run, submitted, check_stop)
        check_stop()
        if on_commit is not None:
            on_commit()
        commit(output, scratch, [(name, f"{target}.{kind}")
                                 for target, files in zip(plan.targets, made)
                                 for kind, name in zip(plan.kinds, files)])
        finished = True
    except BaseException as error:
        if not finished:
            _stop(client, run, submitted)
        # A file of the scratch folder, gone with it, is named by the output it was for.
        named = plan.naming_outputs(error)
        if named is not error:
            raise named from None
        raise
    finally:
        if scratch is not None:
            output.remove_tree(scratch)
        if not finished:
            output.remove_made_folders()
    return [tuple(f"{target}.{kind}" for kind in plan.kinds) for target in plan.targets]


def _report_parts(part_futures: dict[Any, int], on_progress: OnProgress,
                  check_stop: CheckStop) -> None:
    """Waits for every part, calling on_progress(bytes) as each finishes; a failed part
    fails the run here."""
    for future in _finished(part_futures, check_stop):
        future.result()
        if on_progress is not None:
            on_progress(part_futures[future])


def _write_in_place(client: Any, plan: Plan, scratch: str, run: str, submitted: list[Any],
                    on_progress: OnProgress, check_stop: CheckStop) -> list[list[str]]:
    """Counts first, then each part's output written into its place in the whole."""
    counted = []
    for put in plan.inputs:
        counted.append([client.submit(tasks.part_count, put.source, offset, length, run,
                                      plan.kinds, put.size, put.read_again, pure=False)
                        for offset, length in put.parts])
        submitted.extend(counted[-1])
    pause("counting")
    part_futures, made = {}, []
    for index, (put, futures) in enumerate(zip(plan.inputs, counted)):
        counts = _results(futures, check_stop)
        put.checksums = [crc for _, crc in counts]
        if index == 0:
            pause("writing")
        made.append([os.path.join(scratch, f"{index}.{kind}") for kind in plan.kinds])
        for kind, name in enumerate(made[-1]):
            try:
                with open(name, "wb") as file:
                    file.truncate(sum(sizes[kind] for sizes, _ in counts))
            except OSError as error:
                raise with_path(error, name) from None
        places = [0] * len(plan.kinds)
        for (offset, length), count in zip(put.parts, counts):
            future = client.submit(tasks.scan_range_into, put.source, offset, length,
                                   made[-1], tuple(places), count, run, plan.kinds, put.size,
                                   pure=False)
            submitted.append(future)
            part_futures[future] = length
            places = [place + size for place, size in zip(places, count[0])]
    pause("scanning")
    _report_parts(part_futures, on_progress, check_stop)
    return made


def _write_joined(client: Any, plan: Plan, scratch: str, run: str, submitted: list[Any],
                  on_progress: OnProgress, check_stop: CheckStop) -> list[list[str]]:
    """Each part's output to files of its own, joined in order by a worker."""
    out_fs = plan.output.fs
    joins, part_futures, made, scanned = [], {}, [], []
    for index, put in enumerate(plan.inputs):
        bases = [posixpath.join(scratch, f"{index}-{number}") for number in range(len(put.parts))]
        futures = [client.submit(tasks.scan_range_to, put.source, offset, length, out_fs,
                                 base, run, plan.kinds, put.size, pure=False)
                   for (offset, length), base in zip(put.parts, bases)]
        submitted.extend(futures)
        scanned.append(futures)
        part_futures.update({future: length for future, (_, length) in zip(futures, put.parts)})
        joined_base = posixpath.join(scratch, str(index))
        joins.append(client.submit(tasks.join_parts, out_fs, bases, joined_base, run,
                                   plan.kinds, *futures, pure=False))
        submitted.append(joins[-1])
        made.append([f"{joined_base}.{kind}" for kind in plan.kinds])
    pause("scanning")
    _report_parts(part_futures, on_progress, check_stop)
    _results(joins, check_stop)
    for put, futures in zip(plan.inputs, scanned):
        put.checksums = [future.result() for future in futures]
    return made


def _check_inputs(client: Any, plan: Plan, run: str, submitted: list[Any],
                  check_stop: CheckStop) -> None:
    """Each input looked at again; one that a look cannot tell changed (Input.read_again)
    also read again, by the workers, its parts' CRC-32s against those of the scans."""
    for put in plan.inputs:
        put.check_unchanged()
    again = [put for put in plan.inputs if put.read_again]
    rereads = [[client.submit(tasks.part_checksum, put.source, offset, length, run,
                              plan.kinds, put.size, pure=False)
                for offset, length in put.parts] for put in again]
    submitted.extend(future for futures in rereads for future in futures)
    for put, futures in zip(again, rereads):
        put.check_bytes(_results(futures, check_stop))
