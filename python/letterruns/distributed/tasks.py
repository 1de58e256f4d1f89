"""The tasks a run sends to its workers, under the names the tests call. Each worker thread
reads its parts through one reused buffer and scans them into two more, kept between tasks;
a task of a stopped run ends at its next block."""

import bisect
import contextlib
import ctypes
import os
import shutil
import threading
import zlib
from collections.abc import Callable, Iterator, Sequence
from functools import partial
from typing import Any

from .. import Scanner, WideScanner
from . import http_input
from .errors import InputChanged, RunStopped, shown, with_path
from .locations import Source
from .plan import KINDS

READ_BUFFER_SIZE = 4 << 20
PROGRESS_BUFFER_SIZE = 64 << 10
# The wide scan of a part begins a code unit before it, to see whether a run began earlier.
WIDE_LOOK_BACK = 2
# Past a part's end, these bytes settle whether letters begun in it (a code unit before its
# end at the latest) grow into a run of four; a run of the part that goes on further is read
# on in reads of FIRST_READ_PAST bytes, each next one 4 times more, up to the read buffer.
WIDE_SETTLED = 8
FIRST_READ_PAST = 4096

# sync_file_range(2), where libc has it: a part's output starts on its way to the disk once
# written, on the task's thread, so that the fsync before the commit, on the client's one
# thread, finds little left to do.
_SYNC_FILE_RANGE_WRITE = 2
try:
    _sync_file_range: Any = ctypes.CDLL(None, use_errno=True).sync_file_range
    _sync_file_range.argtypes = (ctypes.c_int, ctypes.c_int64, ctypes.c_int64, ctypes.c_uint)
except (OSError, AttributeError):
    _sync_file_range = None

# A part's output, a block at a time: emit(kind, block), kind the output's number in the
# run's kinds (plan.KINDS and those after it): 0 lines, 1 progress, then offsets and wide runs.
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
                    f"{shown(path)} ended at byte {offset + length - left}, inside the part at "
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


class WidePart:
    """The wide runs that begin in the part [start, end) of an input of `size` bytes, each
    run's text handed to `on_text(block)` and the offsets' text to `on_offsets(block)`.

    A run belongs to the part that holds its first byte. The scan begins one code unit before
    the part (`first`), so that it sees, for each alignment, the unit before the part's first:
    a run that goes on from there began in an earlier part, and its text is left out. After
    the part it reads on (`wants_more()`) until every run that began in the part has ended,
    its text streamed, never held whole."""

    def __init__(self, start: int, end: int, size: int, on_text: Callable[[memoryview], Any],
                 on_offsets: Callable[[memoryview], Any] | None) -> None:
        self.start, self.end, self.size = start, end, size
        self.first = max(0, start - WIDE_LOOK_BACK)
        self.fed = self.first
        self.on_text, self.on_offsets = on_text, on_offsets
        self.scanner = WideScanner(self.first)
        # Runs by number in order of offset: `left_out` (0 or 1) that began before the part,
        # then `ours`, then those that begin after it; `ended` is how many have ended.
        self.left_out = self.ours = self.ended = 0

    def feed(self, block: memoryview) -> None:
        self._take(*self.scanner.locate(block))
        self.fed += block.nbytes

    def wants_more(self) -> bool:
        """Whether the scan needs bytes past those fed: until every run that began in the part
        has ended, and no fewer than four letters begun in it can still grow into one."""
        if self.fed >= self.size:
            return False
        if self.fed < self.end + WIDE_SETTLED:
            return True
        return bool(self.ours) and self.ended < self.left_out + self.ours

    def finish(self) -> None:
        self._take(*self.scanner.locate_end())

    def _take(self, text: bytes, offsets: Sequence[int]) -> None:
        first = bisect.bisect_left(offsets, self.start)
        last = bisect.bisect_left(offsets, self.end)
        self.left_out += first
        if last > first:
            self.ours += last - first
            if self.on_offsets is not None:
                self.on_offsets(_offsets_text(offsets[first:last]))
        if not text:
            return
        # The text goes on with run number `ended`; ours are numbered from `left_out` on, and
        # the first `keep` newlines here end the left-out run or ours.
        newlines = text.count(b"\n")
        keep = self.left_out + self.ours - self.ended
        begin = 0
        if self.ended < self.left_out:
            begin = text.find(b"\n") + 1 or len(text)
        if keep > newlines:  # our last run goes on past this text
            stop = len(text)
        elif keep == newlines:  # what follows the last newline is a later run's
            stop = text.rfind(b"\n") + 1
        else:
            # Later runs end here too: only past the part, where few of ours are left.
            stop = 0
            for _ in range(keep):
                stop = text.index(b"\n", stop) + 1
        if stop > begin:
            self.on_text(memoryview(text)[begin:stop])
        self.ended += newlines


def _read_part(source: Source, offset: int, length: int, run: str,
               wide: WidePart | None) -> Iterator[tuple[memoryview, memoryview | None]]:
    """(block, part's bytes of it) for each block the scans read, each valid until the next:
    the part's bytes, and for a wide scan the code unit before them and whatever it wants
    after them, as WidePart.wants_more says (with None for the part's bytes). The wide scan
    is fed each block here, before it is yielded."""
    back = offset - wide.first if wide is not None else 0
    for block in read_range(source, offset - back, length + back, run):
        if wide is not None:
            wide.feed(block)
        skipped = min(back, block.nbytes)
        back -= skipped
        yield block, block[skipped:]
    step = FIRST_READ_PAST
    while wide is not None and wide.wants_more():
        for block in read_range(source, wide.fed, min(step, wide.size - wide.fed), run):
            wide.feed(block)
            yield block, None
        step = min(4 * step, READ_BUFFER_SIZE)


def _kinds_at(kinds: Sequence[str]) -> dict[str, int]:
    return {kind: number for number, kind in enumerate(kinds)}


def _wide_part(at: dict[str, int], offset: int, length: int, size: int | None,
               out: Emit) -> WidePart | None:
    """The part's wide scan, handing its outputs to `out(number in kinds, block)`, if the
    kinds numbered by `at` hold the wide runs; they need the input's `size`."""
    if "wide" not in at:
        return None
    assert size is not None, "the wide runs need the input's size"
    wide_offsets = at.get("wide.offsets")
    return WidePart(offset, offset + length, size, partial(out, at["wide"]),
                    None if wide_offsets is None else partial(out, wide_offsets))


def scan_range(source: Source, offset: int, length: int, emit: Emit, run: str,
               kinds: Sequence[str] = KINDS, checksum: bool = False,
               size: int | None = None) -> int | None:
    """Scans the part through the thread's reused buffers, handing the output of each of
    `kinds` to `emit(number in kinds, block)` a block at a time, each valid until it returns:
    no new memory a block beyond the offsets' and the wide runs'. The wide runs need the
    input's `size`. Returns the CRC-32 of the input bytes read when `checksum`."""
    at = _kinds_at(kinds)
    scanner = Scanner(offset)
    locator = Scanner(offset) if "offsets" in at else None
    wide = _wide_part(at, offset, length, size, emit)
    _, lines, progress = _thread_buffers()
    crc = 0
    for read, block in _read_part(source, offset, length, run, wide):
        if checksum:
            crc = zlib.crc32(read, crc)
        if block is None:
            continue
        done = 0
        while done < block.nbytes:
            consumed, lines_written, progress_written = scanner.stream(
                block[done:], lines, progress
            )
            emit(0, lines[:lines_written])
            emit(1, progress[:progress_written])
            done += consumed
        if locator is not None:
            emit(at["offsets"], _offsets_text(locator.locate(block)[1]))
    lines_written, progress_written = scanner.stream_end(lines, progress)
    emit(0, lines[:lines_written])
    emit(1, progress[:progress_written])
    if locator is not None:
        emit(at["offsets"], _offsets_text(locator.locate_end()[1]))
    if wide is not None:
        wide.finish()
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
               kinds: Sequence[str] = KINDS, size: int | None = None,
               checksum: bool = True) -> tuple[tuple[int, ...], int | None]:
    """(the sizes of the part's outputs of each of `kinds`, the CRC-32 of the input bytes
    read, or None without `checksum`): the count-only scan, which writes nothing; the
    offsets' text, if asked for, is sized from the offsets. The wide runs need the input's
    `size`."""
    at = _kinds_at(kinds)
    scanner = Scanner(offset)
    locator = Scanner(offset) if "offsets" in at else None
    sizes = [0] * len(kinds)
    crc = 0

    def add(kind: int, block: memoryview) -> None:
        sizes[kind] += block.nbytes

    wide = _wide_part(at, offset, length, size, add)
    with _task_of(run):
        for read, block in _read_part(source, offset, length, run, wide):
            if checksum:
                crc = zlib.crc32(read, crc)
            if block is None:
                continue
            lines, progress = scanner.count(block)
            sizes[0] += lines
            sizes[1] += progress
            if locator is not None:
                sizes[at["offsets"]] += _offsets_text_size(locator.locate(block)[1])
        lines, progress = scanner.count_end()
        sizes[0] += lines
        sizes[1] += progress
        if locator is not None:
            sizes[at["offsets"]] += _offsets_text_size(locator.locate_end()[1])
        if wide is not None:
            wide.finish()
    return tuple(sizes), crc if checksum else None


def scan_range_into(source: Source, offset: int, length: int, targets: Sequence[str],
                    places: Sequence[int], expected: tuple[Sequence[int], int | None],
                    run: str, kinds: Sequence[str] = KINDS, size: int | None = None) -> None:
    """Writes the part's outputs of each of `kinds` into the local files `targets` at
    `places`, where the output of the parts before it ends. The input must be what the count
    found (`expected`: the outputs' sizes and the CRC-32 of the input bytes read, if the
    count took it): an input that changed meanwhile is refused before a byte lands in the
    next part's place, and one that kept its output's sizes but not its bytes fails the run
    once the part is scanned (or, without the CRC-32, at the run's last look at its inputs).
    Written again after a lost worker, the same bytes land in the same places. The files are
    opened, never made: once a stopped run's scratch is gone, a late task writes nothing."""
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

            crc = scan_range(source, offset, length, write, run, kinds,
                             checksum=expected_crc is not None, size=size)
            if _sync_file_range is not None:
                # Only a head start: a failure here leaves it all to the fsync.
                for descriptor, place, count in zip(descriptors, places, written):
                    _sync_file_range(descriptor, place, count, _SYNC_FILE_RANGE_WRITE)
        finally:
            for descriptor in descriptors:
                os.close(descriptor)
    if tuple(written) != tuple(sizes) or crc != expected_crc:
        raise InputChanged(_changed(source[1]))


def part_checksum(source: Source, offset: int, length: int, run: str,
                  kinds: Sequence[str] = KINDS, size: int | None = None) -> int:
    """The CRC-32 of the bytes the part's scans of `kinds` read (those of part_count), read
    again: the wide scan's reads past the part follow its runs, so it is run again too."""
    wide = _wide_part(_kinds_at(kinds), offset, length, size, _ignore)
    crc = 0
    with _task_of(run):
        for read, _ in _read_part(source, offset, length, run, wide):
            crc = zlib.crc32(read, crc)
    return crc


def _ignore(kind: int, block: memoryview) -> None:
    del kind, block


def _changed(path: str) -> str:
    return (f"{shown(path)} changed while it was read: its bytes are not what they were a "
            "moment before")


def scan_range_to(source: Source, offset: int, length: int, out_fs: Any, base: str, run: str,
                  kinds: Sequence[str], size: int | None = None) -> int:
    """Writes the part's outputs to base.KIND for each of `kinds` (on a store that takes whole
    files); a run that is cut off leaves only files with a temporary name. Returns the CRC-32
    of the input bytes read."""
    token = os.urandom(16).hex()
    with _task_of(run), contextlib.ExitStack() as files:
        opened = [files.enter_context(out_fs.open(f"{base}.{kind}.{token}", "wb"))
                  for kind in kinds]

        def write(kind: int, block: memoryview) -> None:
            opened[kind].write(block)

        crc = scan_range(source, offset, length, write, run, kinds, checksum=True, size=size)
        files.close()
        for kind in kinds:
            out_fs.mv(f"{base}.{kind}.{token}", f"{base}.{kind}")
    assert crc is not None
    return crc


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
