"""Runs of letters in any bytes, exactly as the letterruns program writes them.

extract(data) -> bytes: the program's standard output for the input `data`.
extract_text(data, encoding="latin-1", errors="strict") -> str: the same, decoded.
locate(data, offset=0) -> (lines, offsets): the lines and the Offsets of where each is.
runs(source) -> iterator of (offset, run) pairs, over a buffer, a path or a binary file.
Scanner(offset=0): feed(data) and finish() -> (lines, progress), for an input in pieces;
  locate(data) and locate_end() -> (lines, offsets); count(data) and count_end() -> sizes;
  stream(data, lines, progress) and stream_end(lines, progress) into reused buffers.
scan_part(offset, data) -> (lines, progress): one part at an offset that is a multiple of 511.
count_part(offset, data) -> (lines bytes, progress bytes): scan_part's sizes, nothing written.
scan_stream(file) -> (lines, progress) blocks of a file read through one reused buffer;
  locate_stream(file) -> (lines, offsets) blocks the same way.
wide_runs(source) -> iterator of (offset, text) pairs: the UTF-16LE text of Windows programs;
  wide_locate(data, offset=0) -> (text, offsets) the same at once; WideScanner for pieces.
kernel() and wide_kernel(): the kernels in use. letterruns.distributed scans files on Dask.

Every call's memory follows its output, never its input, and the GIL is released while it
scans. Offsets are a read-only sequence of ints in the module's own memory, also read as a
buffer of 64-bit unsigned ints (memoryview, numpy.frombuffer) with no copy.

>>> import letterruns
>>> letterruns.extract(b"Hello, World!")
b'Hello\\nWorld\\n'
>>> lines, offsets = letterruns.locate(b"Hello, World!")
>>> lines, offsets.tolist()
(b'Hello\\nWorld\\n', [0, 7])
>>> for offset, run in letterruns.runs(b"\\x00\\x01disk image\\xff\\xfebytes"):
...     print(offset, run)
2 b'disk'
7 b'image\\xff\\xfebytes'
>>> letterruns.extract_text(b"caf\\xc3\\xa9 au lait", encoding="utf-8")
'café\\nlait\\n'
>>> letterruns.count_part(0, b"Hello, World!")
(12, 0)
>>> list(letterruns.wide_runs("Windows\\0".encode("utf-16-le")))
[(0, 'Windows')]
"""

import codecs
import collections.abc
import io
import itertools
import os
import weakref

from ._letterruns import (
    CHUNK_SIZE,
    STREAM_LINES_ROOM,
    STREAM_PROGRESS_ROOM,
    Offsets,
    Scanner,
    WideScanner,
    __version__,
    _scanner_for,
    _wide_scanner_for,
    count_part,
    extract,
    kernel,
    locate,
    scan_part,
    wide_kernel,
    wide_locate,
)

__all__ = [
    "CHUNK_SIZE",
    "STREAM_LINES_ROOM",
    "STREAM_PROGRESS_ROOM",
    "Offsets",
    "Scanner",
    "WideScanner",
    "__version__",
    "count_part",
    "extract",
    "extract_text",
    "kernel",
    "locate",
    "locate_stream",
    "runs",
    "scan_part",
    "scan_stream",
    "wide_kernel",
    "wide_locate",
    "wide_runs",
]

# Offsets have every method of a Sequence; the compiled class cannot derive from the ABC.
collections.abc.Sequence.register(Offsets)

DEFAULT_BUFFER_SIZE = 1 << 20
# Pieces that runs() makes its pairs of at a time: its memory is one piece's pairs.
RUNS_PIECE_SIZE = 1 << 16


def extract_text(data, encoding="latin-1", errors="strict"):
    """The program's standard output for `data`, decoded to str.

    The default, latin-1, maps each byte to one character and never fails, so that every run
    (the letters of any encoding, as bytes 0x80 to 0xFF) comes back whole; pass the encoding the
    input is in, and `errors` as for bytes.decode ("replace", "ignore", "surrogateescape").

    >>> extract_text(b"na\\xefve, caf\\xe9")
    'naïve\\ncafé\\n'
    >>> extract_text(b"na\\xefve", encoding="utf-8", errors="replace")
    'na\ufffdve\\n'
    """
    return extract(data).decode(encoding, errors)


_SOURCES = "a path or a binary file object with readinto()"


def _binary_file(source, function):
    """Opens a path, or checks that a file object is binary and can be read into: the file to
    read and whether the call opened it."""
    if isinstance(source, (str, os.PathLike)):
        return open(source, "rb"), True
    if isinstance(source, io.TextIOBase):
        raise TypeError(f"{function}() reads bytes: open the file in binary mode ('rb')")
    if getattr(source, "closed", False) is True:
        raise ValueError(f"{function}(): source is a closed file")
    if not hasattr(source, "readinto"):
        if isinstance(source, (bytes, bytearray, memoryview)):
            raise TypeError(
                f"{function}() reads {_SOURCES}, not {type(source).__name__}; for bytes in "
                "memory use extract(), locate(), runs() or a Scanner"
            )
        raise TypeError(f"{function}() reads {_SOURCES}, not {type(source).__name__}")
    return source, False


def _buffer_size(buffer_size):
    if isinstance(buffer_size, bool) or not isinstance(buffer_size, int):
        raise TypeError(f"buffer_size must be an int, not {type(buffer_size).__name__}")
    if buffer_size < 1:
        raise ValueError(f"buffer_size must be at least 1, not {buffer_size}")
    return buffer_size


def _pieces(source, buffer_size, offset, function, make_scanner=_scanner_for):
    """Checks a file call's arguments and opens a path, now: (scanner, the generator of the
    pieces read into one reused buffer). The scanner's refusals name `function`."""
    buffer_size = _buffer_size(buffer_size)
    scanner = make_scanner(offset, f"{function}()")
    file, opened = _binary_file(source, function)
    pieces = _read_pieces(file, opened, buffer_size, function)
    if opened:
        # Closed when the pieces end, or when they are dropped before they start.
        weakref.finalize(pieces, file.close)
    return scanner, pieces


def _read_pieces(file, opened, buffer_size, function):
    try:
        view = memoryview(bytearray(buffer_size))
        while True:
            count = file.readinto(view)
            if count is None:
                raise BlockingIOError(
                    f"{function}() needs a blocking file; this one has no data yet"
                )
            if count == 0:
                break
            yield view[:count]
    finally:
        if opened:
            file.close()


def _blocks(scanner, pieces, step, end):
    for piece in pieces:
        block = step(scanner, piece)
        if block[0] or block[1]:
            yield block
    block = end(scanner)
    if block[0] or block[1]:
        yield block


def scan_stream(source, buffer_size=DEFAULT_BUFFER_SIZE, offset=0):
    """Yields the (lines, progress) of `source` in blocks, as it reads.

    `source` is a path or a binary file object with readinto (a file, a pipe, a socket's
    makefile("rb"), fsspec's files). It is read into one reused buffer of `buffer_size` bytes,
    so an input larger than memory passes in constant memory; the blocks joined are the
    program's output for the whole. `offset`, a multiple of 511, is where the first byte lies
    in a larger input (a part of a file). The arguments are checked, and a path opened, at the
    call.
    """
    scanner, pieces = _pieces(source, buffer_size, offset, "scan_stream")
    return _blocks(scanner, pieces, Scanner.feed, Scanner.finish)


def locate_stream(source, buffer_size=DEFAULT_BUFFER_SIZE, offset=0):
    """Yields (lines, offsets) blocks of `source` as it reads: as scan_stream, with each line's
    input offset, as Offsets, in place of the progress lines.
    """
    scanner, pieces = _pieces(source, buffer_size, offset, "locate_stream")
    return _blocks(scanner, pieces, Scanner.locate, Scanner.locate_end)


def runs(source, offset=0, encoding=None, errors="strict", buffer_size=DEFAULT_BUFFER_SIZE):
    """Yields (offset, run) for each line the program writes, in order: where the run lies in
    the input (from `offset`, a multiple of 511, where `source` starts) and its bytes as
    written, the last 54 of a longer run; str when an `encoding` is given.

    `source` is any bytes-like object (bytes, bytearray, memoryview, mmap), scanned where it
    lies, or a path or a binary file object, read through one reused buffer of `buffer_size`
    bytes. Either way the pairs are made a piece of the input at a time, and the memory held is
    one piece's pairs. The arguments are checked, and a path opened, at the call.

    >>> [(offset, run) for offset, run in runs(b"ab, Letters; xyz!")]
    [(4, b'Letters')]
    """
    if encoding is not None:
        if not isinstance(encoding, str):
            raise TypeError(f"encoding must be a str or None, not {type(encoding).__name__}")
        codecs.lookup(encoding)  # a LookupError now for an unknown encoding
    if not isinstance(errors, str):
        raise TypeError(f"errors must be a str, not {type(errors).__name__}")
    scanner, pieces = _source_pieces(source, buffer_size, offset, "runs", _scanner_for)
    # chain and zip pair them in C, one piece's lists at a time.
    return itertools.chain.from_iterable(_pairs(scanner, pieces, encoding, errors))


def _source_pieces(source, buffer_size, offset, function, make_scanner):
    """runs()' and wide_runs()' arguments checked, and a path opened, now: (scanner, the
    generator of the pieces of RUNS_PIECE_SIZE bytes at most), from a file or a buffer."""
    if isinstance(source, (str, os.PathLike, io.IOBase)) or hasattr(source, "readinto"):
        scanner, pieces = _pieces(source, buffer_size, offset, function, make_scanner)
    else:
        try:
            view = memoryview(source)
        except TypeError:
            raise TypeError(
                f"{function}() reads a bytes-like object (bytes, bytearray, memoryview, mmap, "
                f"...) or {_SOURCES}, not {type(source).__name__}"
            ) from None
        if not view.c_contiguous:
            raise ValueError(
                f"{function}(): source must be a contiguous buffer; copy it first, e.g. "
                "bytes(source)"
            )
        _buffer_size(buffer_size)
        scanner, pieces = make_scanner(offset, f"{function}()"), _in_memory(view)
    return scanner, _small_pieces(pieces)


def _in_memory(view):
    with view:
        yield view


def _small_pieces(pieces):
    for piece in pieces:
        for first in range(0, len(piece), RUNS_PIECE_SIZE):
            yield piece[first : first + RUNS_PIECE_SIZE]


def _pairs(scanner, pieces, encoding, errors):
    """(offset, run) pairs, zipped from the lists of each piece."""
    for piece in pieces:
        yield _zipped(scanner._runs(piece, encoding, errors))
    yield _zipped(scanner._runs_end(encoding, errors))


def _zipped(lists):
    """The pairs; then a run's decoding error, raised once the pairs before it are taken."""
    offsets, runs_of_piece, error = lists
    if error is None:
        return zip(offsets, runs_of_piece)
    return itertools.chain(zip(offsets, runs_of_piece), _raised(error))


def _raised(error):
    raise error
    yield  # a generator: raises when first asked


def wide_runs(source, offset=0, buffer_size=DEFAULT_BUFFER_SIZE):
    """Yields (offset, text) for each wide run of `source`, in order of offset: 4 or more
    UTF-16LE code units of letters (A-Z, a-z, U+0080 to U+00FF) one after another, at even or at
    odd byte offsets, as Windows programs and their files keep text. `offset` is where the first
    code unit lies in the input (from the `offset` given, any int from 0, where `source` starts);
    `text` is the run whole, a str.

    `source` is what runs() takes: any bytes-like object, scanned a piece at a time where it
    lies, or a path or a binary file object, read through one reused buffer of `buffer_size`
    bytes. The memory held is one piece's runs (and the text of a run not yet ended). The
    arguments are checked, and a path opened, at the call.

    >>> data = b"MZ\\x90\\x03" + "Setup.exe".encode("utf-16-le") + b"\\x00"
    >>> data += "\\xc9t\\xe9Hello".encode("utf-16-le")
    >>> list(wide_runs(data))
    [(4, 'Setup'), (23, 'ÉtéHello')]
    """
    scanner, pieces = _source_pieces(source, buffer_size, offset, "wide_runs",
                                     _wide_scanner_for)
    return _wide_pairs(_blocks(scanner, pieces, WideScanner.locate, WideScanner.locate_end))


def _wide_pairs(blocks):
    # A block's text may stop inside a run, whose offset has come: its pieces wait in `parts`
    # and its offset in `waiting` until its newline comes.
    parts = []
    waiting = []
    for text, offsets in blocks:
        lines = text.decode("latin-1").split("\n")
        parts.append(lines[0])
        waiting.extend(offsets)
        if len(lines) == 1:
            continue
        lines[0] = "".join(parts)
        parts = [lines.pop()]
        yield from zip(waiting, lines)
        del waiting[: len(lines)]
