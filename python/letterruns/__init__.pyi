"""Types of the letterruns package."""

import os
from collections.abc import Iterator
from typing import BinaryIO, overload

from _typeshed import ReadableBuffer

from ._letterruns import (
    CHUNK_SIZE as CHUNK_SIZE,
    STREAM_LINES_ROOM as STREAM_LINES_ROOM,
    STREAM_PROGRESS_ROOM as STREAM_PROGRESS_ROOM,
    Offsets as Offsets,
    Scanner as Scanner,
    WideScanner as WideScanner,
    __version__ as __version__,
    count_part as count_part,
    extract as extract,
    kernel as kernel,
    locate as locate,
    scan_part as scan_part,
    wide_kernel as wide_kernel,
    wide_locate as wide_locate,
)

_Source = str | os.PathLike[str] | BinaryIO

DEFAULT_BUFFER_SIZE: int
RUNS_PIECE_SIZE: int

def extract_text(data: ReadableBuffer, encoding: str = "latin-1", errors: str = "strict") -> str: ...
def scan_stream(
    source: _Source, buffer_size: int = ..., offset: int = 0
) -> Iterator[tuple[bytes, bytes]]: ...
def locate_stream(
    source: _Source, buffer_size: int = ..., offset: int = 0
) -> Iterator[tuple[bytes, Offsets]]: ...
@overload
def runs(
    source: ReadableBuffer | _Source,
    offset: int = 0,
    encoding: None = None,
    errors: str = "strict",
    buffer_size: int = ...,
) -> Iterator[tuple[int, bytes]]: ...
@overload
def runs(
    source: ReadableBuffer | _Source,
    offset: int,
    encoding: str,
    errors: str = "strict",
    buffer_size: int = ...,
) -> Iterator[tuple[int, str]]: ...
@overload
def runs(
    source: ReadableBuffer | _Source,
    offset: int = 0,
    *,
    encoding: str,
    errors: str = "strict",
    buffer_size: int = ...,
) -> Iterator[tuple[int, str]]: ...
def wide_runs(
    source: ReadableBuffer | _Source, offset: int = 0, buffer_size: int = ...
) -> Iterator[tuple[int, str]]: ...
