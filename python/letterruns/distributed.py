"""Files scanned on a Dask `distributed` cluster, in parts cut at multiples of 511 bytes.

Each file is one input, as if the program read it on its own: its parts are scanned on the
cluster's workers with letterruns.scan_part and joined in input order, so the result is byte
for byte what `letterruns < FILE` writes. Files may be local or on any fsspec store that the
workers can reach.

    from distributed import Client
    from letterruns.distributed import scan_files
    with Client("tcp://scheduler:8786") as client:
        for lines, progress in scan_files(["s3://bucket/a.img", "/data/b.bin"], client):
            ...
"""

import fsspec

from . import CHUNK_SIZE, scan_part

# About 64 MiB: large enough that a task's overhead is small, small enough to spread out.
DEFAULT_PART_CHUNKS = 131072


def part_offsets(size, part_chunks=DEFAULT_PART_CHUNKS):
    """(offset, length) of the parts of a `size`-byte input; an empty input is one empty part.

    Dask's own read_bytes shrinks its blocks to fit each file, so its borders fall anywhere;
    these fall on multiples of 511, where chunks begin.
    """
    if part_chunks < 1:
        raise ValueError("part_chunks must be at least 1")
    step = part_chunks * CHUNK_SIZE
    return [(offset, min(step, size - offset)) for offset in range(0, size, step)] or [(0, 0)]


def _scan_range(fs, path, offset, length):
    with fs.open(path, "rb") as file:
        file.seek(offset)
        data = file.read(length)
    return scan_part(offset, data)


def scan_files(paths, client=None, part_chunks=DEFAULT_PART_CHUNKS, storage_options=None):
    """[(lines, progress), ...] for each of `paths`, in order.

    `client` is a distributed.Client (default: the current one); `part_chunks` the chunks of
    511 bytes in one task; `storage_options` go to fsspec for every path.
    """
    if client is None:
        from distributed import get_client

        client = get_client()
    if isinstance(paths, (str, bytes)):
        raise TypeError("paths must be a list of paths, not one path")
    plans = []
    for path in paths:
        fs, local_path = fsspec.core.url_to_fs(path, **(storage_options or {}))
        parts = part_offsets(fs.size(local_path), part_chunks)
        futures = [
            client.submit(_scan_range, fs, local_path, offset, length, pure=False)
            for offset, length in parts
        ]
        plans.append(futures)
    results = []
    for futures in plans:
        parts = client.gather(futures)
        results.append((b"".join(p[0] for p in parts), b"".join(p[1] for p in parts)))
    return results


def scan_file(path, client=None, part_chunks=DEFAULT_PART_CHUNKS, storage_options=None):
    """(lines, progress) of one file; see scan_files."""
    return scan_files([path], client, part_chunks, storage_options)[0]
