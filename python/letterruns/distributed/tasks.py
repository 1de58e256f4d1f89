"""The tasks a run sends to its workers, under the names the tests call. Each worker thread
reads its parts through one reused buffer and scans them into two more, kept between tasks;
a task of a stopped run ends at its next block."""

import bisect
import contextlib
import os
import shutil
import threading
import zlib
from collections.abc import Callable, Iterator, Sequence
from typing import Any

from .. import Scanner
from . import http_input
from .errors import InputChanged, RunStopped, with_path
from .locations import Source

READ_BUFFER_SIZE = 4 << 20
PROGRESS_BUFFER_SIZE = 64 << 10

# A part's output, a block at a time: emit(kind, block), kind 0 lines, 1 progress, 2 offsets.
Emit = Callable[[int, memoryview], None]

_thread_buffers_held = threading.local()
# Tasks of each run in progress in this process, and the runs told to stop: a task ends at
# its next block once its run is stopped, and the client waits for the count to fall to zero
# before it removes the scratch the tasks write into.
_tasks_lock = threading.Lock()
_tasks_running: dict[str, int] = {}
_runs_stopped: set[str] = set()


def _thread_buffers() -> tuple[memoryview, memoryview, memoryview]:
    """The thread's reused buffers: input, lines and progress lines."""
    buffers: tuple[memoryview, memoryview, memoryview] | None = getattr(
        _thread_buffers_held, "buffers", None)
    if buffers is None:
        buffers = (memoryview(bytearray(READ_BUFFER_SIZE)), memoryview(bytearray(READ_BUFFER_SIZE)),
                   memoryview(bytearray(PROGRESS_BUFFER_SIZE)))
        _thread_buffers_held.buffers = buffers
    return buffers


@contextlib.contextmanager
def _task_of(run: str) -> Iterator[None]:
    """Counts a task of `run` in progress here; a stopped run's task does not start."""
    with _tasks_lock:
        if run in _runs_stopped:
            raise RunStopped(f"run {run} was stopped")
        _tasks_running[run] = _tasks_running.get(run, 0) + 1
    try:
        yield
    finally:
        with _tasks_lock:
            _tasks_running[run] -= 1
            if not _tasks_running[run]:
                del _tasks_running[run]


def stop_run_here(run: str) -> int:
    """Run on each worker: stops the run's tasks there; how many are still in progress."""
    with _tasks_lock:
        _runs_stopped.add(run)
        return _tasks_running.get(run, 0)


def read_range(source: Source, offset: int, length: int, run: str) -> Iterator[memoryview]:
    """Yields the `length` bytes of the input `source` at `offset`, a block at a time, each
    valid until the next (in the thread's reused read buffer, for a file). Ends at the next
    block once `run` is stopped."""
    fs, path, tag = source
    if fs is not None and http_input.is_http(fs):
        blocks = http_input.read_range(fs, path, tag, offset, length)
        for block in blocks:
            if run in _runs_stopped:
                raise RunStopped(f"run {run} was stopped")
            yield block
        return
    view = _thread_buffers()[0]
    with open(path, "rb", buffering=0) if fs is None else fs.open(path, "rb") as file:
        file.seek(offset)
        left = length
        while left:
            if run in _runs_stopped:
                raise RunStopped(f"run {run} was stopped")
            count = file.readinto(view[: min(left, len(view))])
            if not count:
                raise InputChanged(
                    f"{path} ended at byte {offset + length - left}, inside the part at "
                    f"{offset}: it changed while it was read"
                )
            yield view[:count]
            left -= count


def _offsets_text(offsets: Sequence[int]) -> memoryview:
    """The offsets as decimal lines, a memoryview as the other blocks are."""
    return memoryview(("\n".join(map(str, offsets)) + "\n").encode() if offsets else b"")


def _offsets_text_size(offsets: Sequence[int]) -> int:
    """len(_offsets_text(offsets)) of ascending offsets, without making the text: a digit and
    a newline each, and one more digit for each that reaches 10, 100, ..."""
    size, power = 2 * len(offsets), 10
    while offsets and offsets[-1] >= power:
        size += len(offsets) - bisect.bisect_left(offsets, power)
        power *= 10
    return size


def scan_range(source: Source, offset: int, length: int, emit: Emit, run: str,
               offsets: bool = False, checksum: bool = False) -> int | None:
    """Scans the part through the thread's reused buffers, handing its output to
    `emit(kind, block)` a block at a time, each valid until it returns: no new memory a block
    beyond the offsets'. Returns the CRC-32 of the input bytes read when `checksum`."""
    scanner = Scanner(offset)
    locator = Scanner(offset) if offsets else None
    _, lines, progress = _thread_buffers()
    crc = 0
    for block in read_range(source, offset, length, run):
        if checksum:
            crc = zlib.crc32(block, crc)
        done = 0
        while done < block.nbytes:
            consumed, lines_written, progress_written = scanner.stream(
                block[done:], lines, progress
            )
            emit(0, lines[:lines_written])
            emit(1, progress[:progress_written])
            done += consumed
        if locator is not None:
            emit(2, _offsets_text(locator.locate(block)[1]))
    lines_written, progress_written = scanner.stream_end(lines, progress)
    emit(0, lines[:lines_written])
    emit(1, progress[:progress_written])
    if locator is not None:
        emit(2, _offsets_text(locator.locate_end()[1]))
    return crc if checksum else None


def scan_range_in_memory(source: Source, offset: int, length: int,
                         run: str) -> tuple[bytes, bytes]:
    """The part's (lines, progress lines), returned to the client."""
    kept: tuple[list[bytes], list[bytes]] = ([], [])

    def keep(kind: int, block: memoryview) -> None:
        kept[kind].append(bytes(block))

    with _task_of(run):
        scan_range(source, offset, length, keep, run)
    return b"".join(kept[0]), b"".join(kept[1])


def part_count(source: Source, offset: int, length: int, run: str,
               offsets: bool = False) -> tuple[tuple[int, ...], int]:
    """(the sizes of the part's outputs, the CRC-32 of its input bytes): the count-only
    scan, which writes nothing; the offsets' text, if asked for, is sized from the offsets."""
    scanner = Scanner(offset)
    locator = Scanner(offset) if offsets else None
    sizes = [0, 0, 0] if offsets else [0, 0]
    crc = 0

    def add(*counted: int) -> None:
        for kind, size in enumerate(counted):
            sizes[kind] += size

    with _task_of(run):
        for block in read_range(source, offset, length, run):
            crc = zlib.crc32(block, crc)
            add(*scanner.count(block))
            if locator is not None:
                sizes[2] += _offsets_text_size(locator.locate(block)[1])
        add(*scanner.count_end())
        if locator is not None:
            sizes[2] += _offsets_text_size(locator.locate_end()[1])
    return tuple(sizes), crc


def scan_range_into(source: Source, offset: int, length: int, targets: Sequence[str],
                    places: Sequence[int], expected: tuple[Sequence[int], int],
                    run: str) -> None:
    """Writes the part's outputs into the local files `targets` (lines, progress and, if
    given, offsets) at `places`, where the output of the parts before it ends. The input
    must be what the count found (`expected`: the outputs' sizes and the input's CRC-32): an
    input that changed meanwhile is refused before a byte lands in the next part's place, and
    one that kept its output's sizes but not its bytes fails the run once the part is
    scanned. Written again after a lost worker, the same bytes land in the same places. The
    files are opened, never made: once a stopped run's scratch is gone, a late task writes
    nothing."""
    sizes, expected_crc = expected
    written = [0] * len(targets)
    with _task_of(run):
        descriptors = [os.open(target, os.O_WRONLY) for target in targets]
        try:

            def write(kind: int, block: memoryview) -> None:
                if written[kind] + block.nbytes > sizes[kind]:
                    raise InputChanged(_changed(source[1]))
                while block:
                    try:
                        count = os.pwrite(descriptors[kind], block,
                                          places[kind] + written[kind])
                    except OSError as error:
                        raise with_path(error, targets[kind]) from None
                    written[kind] += count
                    block = block[count:]

            crc = scan_range(source, offset, length, write, run, offsets=len(targets) > 2,
                             checksum=True)
        finally:
            for descriptor in descriptors:
                os.close(descriptor)
    if tuple(written) != tuple(sizes) or crc != expected_crc:
        raise InputChanged(_changed(source[1]))


def _changed(path: str) -> str:
    return f"{path} changed while it was read: its bytes are not what they were a moment before"


def scan_range_to(source: Source, offset: int, length: int, out_fs: Any, base: str, run: str,
                  kinds: Sequence[str]) -> None:
    """Writes the part's outputs to base.KIND for each of `kinds` (on a store that takes whole
    files); a run that is cut off leaves only files with a temporary name."""
    token = os.urandom(16).hex()
    with _task_of(run), contextlib.ExitStack() as files:
        opened = [files.enter_context(out_fs.open(f"{base}.{kind}.{token}", "wb"))
                  for kind in kinds]

        def write(kind: int, block: memoryview) -> None:
            opened[kind].write(block)

        scan_range(source, offset, length, write, run, offsets=len(kinds) > 2)
        files.close()
        for kind in kinds:
            out_fs.mv(f"{base}.{kind}.{token}", f"{base}.{kind}")


def join_parts(out_fs: Any, bases: Sequence[str], joined_base: str, run: str,
               kinds: Sequence[str], *parts_done: Any) -> None:
    """Joins the parts' files, in order, into joined_base.KIND for each of `kinds`."""
    del parts_done  # only there so that this runs once every part is written
    with _task_of(run):
        for kind in kinds:
            with out_fs.open(f"{joined_base}.{kind}", "wb") as joined:
                for base in bases:
                    if run in _runs_stopped:
                        raise RunStopped(f"run {run} was stopped")
                    with out_fs.open(f"{base}.{kind}", "rb") as part:
                        shutil.copyfileobj(part, joined, READ_BUFFER_SIZE)


def sees(fs: Any, path: str, token: bytes) -> bool:
    """Run on each worker: whether it reads `token` in the file at `path`."""
    try:
        if fs is None:
            with open(path, "rb") as file:
                return file.read() == token
        return bool(fs.cat_file(path) == token)
    except OSError:
        return False
