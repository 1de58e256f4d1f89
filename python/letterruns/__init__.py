"""Runs of letters in any bytes, exactly as the letterruns program writes them.

extract(data) -> bytes: the program's standard output for the input `data`.
Scanner(): feed(data) and finish() -> (lines, progress), for an input in pieces.
scan_part(offset, data) -> (lines, progress): one part at an offset that is a multiple of 511.
kernel(): the scan kernel in use. letterruns.distributed scans files on a Dask cluster.
"""

from ._letterruns import CHUNK_SIZE, Scanner, __version__, extract, kernel, scan_part

__all__ = ["CHUNK_SIZE", "Scanner", "__version__", "extract", "kernel", "scan_part"]
