"""Runs of letters in any bytes, exactly as the letterruns program writes them.

extract(data) -> bytes: the program's standard output for the input `data`.
Scanner(offset=0): feed(data) and finish() -> (lines, progress), for an input in pieces;
  stream(data, lines, progress) and stream_end(lines, progress) into reused buffers.
scan_part(offset, data) -> (lines, progress): one part at an offset that is a multiple of 511.
count_part(offset, data) -> (lines bytes, progress bytes): scan_part's sizes, nothing written;
  Scanner.count(data) and count_end() the same for feed() and finish().
scan_stream(file) -> (lines, progress) blocks of a file read through one reused buffer.
kernel(): the scan kernel in use. letterruns.distributed scans files on a Dask cluster.

Every call's memory follows its output, never its input, and the GIL is released while it
scans.
"""

import os

from ._letterruns import (
    CHUNK_SIZE,
    STREAM_LINES_ROOM,
    STREAM_PROGRESS_ROOM,
    Scanner,
    __version__,
    count_part,
    extract,
    kernel,
    scan_part,
)

__all__ = [
    "CHUNK_SIZE",
    "STREAM_LINES_ROOM",
    "STREAM_PROGRESS_ROOM",
    "Scanner",
    "__version__",
    "count_part",
    "extract",
    "kernel",
    "scan_part",
    "scan_stream",
]

DEFAULT_BUFFER_SIZE = 1 << 20


def scan_stream(source, buffer_size=DEFAULT_BUFFER_SIZE, offset=0):
    """Yields the (lines, progress) of `source` in blocks, as it reads.

    `source` is a path or a binary file object with readinto (a file, a pipe, a socket's
    makefile("rb"), fsspec's files). It is read into one reused buffer of `buffer_size` bytes,
    so an input larger than memory passes in constant memory; the blocks joined are the
    program's output for the whole. `offset`, a multiple of 511, is where the first byte lies
    in a larger input (a part of a file).
    """
    if buffer_size < 1:
        raise ValueError("buffer_size must be at least 1")
    if isinstance(source, (str, bytes, os.PathLike)):
        with open(source, "rb") as file:
            yield from scan_stream(file, buffer_size, offset)
        return
    scanner = Scanner(offset)
    view = memoryview(bytearray(buffer_size))
    while True:
        count = source.readinto(view)
        if count is None:
            raise BlockingIOError("scan_stream needs a blocking file; this one has no data yet")
        if count == 0:
            break
        lines, progress = scanner.feed(view[:count])
        if lines or progress:
            yield lines, progress
    lines, progress = scanner.finish()
    if lines or progress:
        yield lines, progress
