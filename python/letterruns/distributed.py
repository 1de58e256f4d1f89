"""Files scanned on a Dask `distributed` cluster, in parts cut at multiples of 511 bytes.

Each file is one input, as if the program read it on its own: its parts are scanned on the
cluster's workers, each part read through one reused buffer, and joined in input order, so the
result is byte for byte what `letterruns < FILE` writes. Files may be local or on any fsspec
store that the workers can reach.

For inputs of any size, scan_files_to writes each file's output where the data lives, and the
client holds none of it:

    from distributed import Client
    from letterruns.distributed import scan_files_to
    with Client("tcp://scheduler:8786") as client:
        scan_files_to(["s3://bucket/a.img", "/data/b.bin"], "s3://bucket/out", client)
        # s3://bucket/out/a.img.lines and a.img.progress, b.bin.lines and b.bin.progress

For small inputs, scan_files returns the output to the client: [(lines, progress), ...].

The command does the same from a shell, on a cluster or on this machine:

    python3 -m letterruns.distributed [--scheduler ADDRESS] --output URL FILE...
"""

import argparse
import os
import posixpath
import shutil
import sys
import threading
import uuid

import fsspec
from fsspec.implementations.local import LocalFileSystem

from . import CHUNK_SIZE, Scanner

# About 64 MiB: large enough that a task's overhead is small, small enough to spread out.
DEFAULT_PART_CHUNKS = 131072
# Each worker thread reads its parts through one buffer of this size, and scans them into
# two more (lines, progress lines), all kept between tasks.
READ_BUFFER_SIZE = 4 << 20
PROGRESS_BUFFER_SIZE = 64 << 10
# How long the command waits for a scheduler to answer.
DEFAULT_TIMEOUT = 10

_thread_buffers_held = threading.local()


def part_offsets(size, part_chunks=DEFAULT_PART_CHUNKS):
    """(offset, length) of the parts of a `size`-byte input; an empty input is one empty part.

    Dask's own read_bytes shrinks its blocks to fit each file, so its borders fall anywhere;
    these fall on multiples of 511, where chunks begin.
    """
    if part_chunks < 1:
        raise ValueError("part_chunks must be at least 1")
    step = part_chunks * CHUNK_SIZE
    return [(offset, min(step, size - offset)) for offset in range(0, size, step)] or [(0, 0)]


def _thread_buffers():
    """The thread's reused buffers: input, lines and progress lines."""
    buffers = getattr(_thread_buffers_held, "buffers", None)
    if buffers is None:
        buffers = _thread_buffers_held.buffers = tuple(
            memoryview(bytearray(size))
            for size in (READ_BUFFER_SIZE, READ_BUFFER_SIZE, PROGRESS_BUFFER_SIZE)
        )
    return buffers


def _scan_range(fs, path, offset, length, emit):
    """Scans the `length` bytes of `path` at `offset` through the thread's reused buffers,
    handing each block's lines and progress lines to `emit` as memoryviews, valid until it
    returns: no new memory a block."""
    scanner = Scanner(offset)
    view, lines, progress = _thread_buffers()
    with fs.open(path, "rb") as file:
        file.seek(offset)
        left = length
        while left:
            count = file.readinto(view[: min(left, len(view))])
            if not count:
                raise EOFError(
                    f"{path} ended at byte {offset + length - left}, inside the part at "
                    f"{offset}: it changed while it was read"
                )
            done = 0
            while done < count:
                consumed, lines_written, progress_written = scanner.stream(
                    view[done:count], lines, progress
                )
                emit(lines[:lines_written], progress[:progress_written])
                done += consumed
            left -= count
    lines_written, progress_written = scanner.stream_end(lines, progress)
    emit(lines[:lines_written], progress[:progress_written])


def _scan_range_in_memory(fs, path, offset, length):
    lines, progress = [], []

    def keep(more_lines, more_progress):
        lines.append(bytes(more_lines))
        progress.append(bytes(more_progress))

    _scan_range(fs, path, offset, length, keep)
    return b"".join(lines), b"".join(progress)


def _scan_range_to(fs, path, offset, length, out_fs, base):
    """Writes the part's lines and progress lines to base.lines and base.progress; a run that
    is cut off leaves only files with a temporary name."""
    token = uuid.uuid4().hex
    with out_fs.open(f"{base}.lines.{token}", "wb") as lines_file, out_fs.open(
        f"{base}.progress.{token}", "wb"
    ) as progress_file:

        def write(lines, progress):
            lines_file.write(lines)
            progress_file.write(progress)

        _scan_range(fs, path, offset, length, write)
    for kind in ("lines", "progress"):
        _rename(out_fs, f"{base}.{kind}.{token}", f"{base}.{kind}")


def _rename(out_fs, source, target):
    """Gives a file its final name: a rename in a folder (fsspec's mv copies local files);
    on an object store, what mv does there."""
    if isinstance(out_fs, LocalFileSystem):
        os.replace(source, target)
    else:
        out_fs.mv(source, target)


def _part_sizes(fs, path, offset, length):
    """(lines, progress) sizes of the part's output: a scan that keeps nothing."""
    sizes = [0, 0]

    def count(lines, progress):
        sizes[0] += lines.nbytes
        sizes[1] += progress.nbytes

    _scan_range(fs, path, offset, length, count)
    return tuple(sizes)


def _scan_range_into(fs, path, offset, length, targets, places, sizes):
    """Writes the part's lines and progress lines into the local files `targets` (lines,
    progress) at `places`, where the output of the parts before it ends. The output must be
    `sizes` long, as the first scan found: an input that changed meanwhile is refused before
    a byte lands in the next part's place. Written again after a lost worker, the same bytes
    land in the same places."""
    written = [0, 0]
    descriptors = [os.open(target, os.O_WRONLY) for target in targets]
    try:

        def write(*blocks):
            for kind, block in enumerate(blocks):
                if written[kind] + block.nbytes > sizes[kind]:
                    raise RuntimeError(_changed(path))
                while block:
                    count = os.pwrite(descriptors[kind], block, places[kind] + written[kind])
                    written[kind] += count
                    block = block[count:]

        _scan_range(fs, path, offset, length, write)
    finally:
        for descriptor in descriptors:
            os.close(descriptor)
    if written != list(sizes):
        raise RuntimeError(_changed(path))


def _changed(path):
    return f"{path} changed while it was read: its output is not what it was a moment before"


def _copy_in_kernel(source, target):
    """Appends a local file to another inside the kernel (copy_file_range: no copy through
    this process, and none at all where the file system shares blocks)."""
    target.flush()
    source_fd, target_fd = source.fileno(), target.fileno()
    while os.copy_file_range(source_fd, target_fd, 1 << 30):
        pass


def _join_parts(out_fs, bases, joined_base, target, *parts_done):
    """Joins the parts' files, in order, into joined_base.lines and joined_base.progress, then
    names them target.lines and target.progress, which appear only once both are whole."""
    del parts_done  # only there so that this runs once every part is written
    local = isinstance(out_fs, LocalFileSystem)
    for kind in ("lines", "progress"):
        with out_fs.open(f"{joined_base}.{kind}", "wb") as joined:
            for base in bases:
                with out_fs.open(f"{base}.{kind}", "rb") as part:
                    if local:
                        _copy_in_kernel(part, joined)
                    else:
                        shutil.copyfileobj(part, joined, READ_BUFFER_SIZE)
    for kind in ("lines", "progress"):
        _rename(out_fs, f"{joined_base}.{kind}", f"{target}.{kind}")
    return target


def _client_or_current(client):
    if client is not None:
        return client
    from distributed import get_client

    return get_client()


def _plan(paths, part_chunks, storage_options):
    if isinstance(paths, (str, bytes)):
        raise TypeError("paths must be a list of paths, not one path")
    plans = []
    for path in paths:
        fs, local_path = fsspec.core.url_to_fs(path, **(storage_options or {}))
        if fs.isdir(local_path):
            raise IsADirectoryError(f"{path}: is a directory")
        plans.append((fs, local_path, part_offsets(fs.size(local_path), part_chunks)))
    return plans


def scan_files(paths, client=None, part_chunks=DEFAULT_PART_CHUNKS, storage_options=None):
    """[(lines, progress), ...] for each of `paths`, in order, held by the client: for inputs
    whose output fits in memory (see scan_files_to for the rest).

    `client` is a distributed.Client (default: the current one); `part_chunks` the chunks of
    511 bytes in one task; `storage_options` go to fsspec for every path.
    """
    client = _client_or_current(client)
    planned = [
        [
            client.submit(_scan_range_in_memory, fs, path, offset, length, pure=False)
            for offset, length in parts
        ]
        for fs, path, parts in _plan(paths, part_chunks, storage_options)
    ]
    results = []
    for futures in planned:
        parts = client.gather(futures)
        results.append((b"".join(p[0] for p in parts), b"".join(p[1] for p in parts)))
    return results


def scan_file(path, client=None, part_chunks=DEFAULT_PART_CHUNKS, storage_options=None):
    """(lines, progress) of one file; see scan_files."""
    return scan_files([path], client, part_chunks, storage_options)[0]


def output_names(paths):
    """The output name of each input: its file name, which must differ between inputs."""
    names = [posixpath.basename(str(path).rstrip("/")) for path in paths]
    seen = set()
    for name in names:
        if not name or name in seen:
            raise ValueError(f"two inputs would both write {name!r}: give them different names")
        seen.add(name)
    return names


def _writes_in_place(out_fs):
    """Whether workers can write into one file at any place: a local file system (shared by
    the workers on a cluster of machines); object stores take whole files only."""
    return isinstance(out_fs, LocalFileSystem)


def scan_files_to(
    paths,
    output,
    client=None,
    part_chunks=DEFAULT_PART_CHUNKS,
    storage_options=None,
    on_progress=None,
):
    """Scans each of `paths` and writes its lines to OUTPUT/NAME.lines and its progress lines
    to OUTPUT/NAME.progress, NAME being the input's file name; returns those paths.

    `output` is a folder or an fsspec URL that the workers can write to; the client holds no
    output. In a folder, each part is scanned once for the size of its output, then again
    into its place in the files, so that no byte is copied twice; on an object store, each
    part is written to a file of its own and a worker joins them in order once all are
    written. Either way the files are made under temporary names in a hidden folder in
    `output`, a file appears under its final name only once whole, and the hidden folder is
    removed at the end, also after a failure. A lost worker's parts are scanned again
    elsewhere. `on_progress(bytes)` is called as parts finish.
    """
    client = _client_or_current(client)
    names = output_names(paths)
    plans = _plan(paths, part_chunks, storage_options)
    out_fs, out_root = fsspec.core.url_to_fs(output, **(storage_options or {}))
    token = uuid.uuid4().hex
    scratch = posixpath.join(out_root, f".letterruns-parts-{token}")
    out_fs.makedirs(scratch, exist_ok=True)
    write = _write_in_place if _writes_in_place(out_fs) else _write_joined
    try:
        targets = write(client, names, plans, out_fs, out_root, scratch, on_progress)
    finally:
        try:
            out_fs.rm(scratch, recursive=True)
        except FileNotFoundError:
            pass
    return [(f"{target}.lines", f"{target}.progress") for target in targets]


def _report_parts(part_futures, on_progress):
    """Waits for every part, calling on_progress(bytes) as each finishes; a failed part
    fails the run here."""
    from distributed import as_completed

    for future in as_completed(list(part_futures)):
        future.result()
        if on_progress is not None:
            on_progress(part_futures[future])


def _write_in_place(client, names, plans, out_fs, out_root, scratch, on_progress):
    """Sizes first, then each part's output written into its place in the whole."""
    sized = [
        [client.submit(_part_sizes, fs, path, offset, length, pure=False)
         for offset, length in parts]
        for fs, path, parts in plans
    ]
    part_futures, made = {}, []
    for index, ((fs, path, parts), futures) in enumerate(zip(plans, sized)):
        sizes = client.gather(futures)
        made.append([posixpath.join(scratch, f"{index}.{kind}") for kind in ("lines", "progress")])
        for kind, name in enumerate(made[-1]):
            with open(name, "wb") as file:
                file.truncate(sum(size[kind] for size in sizes))
        places = [0, 0]
        for (offset, length), size in zip(parts, sizes):
            future = client.submit(_scan_range_into, fs, path, offset, length, made[-1],
                                   tuple(places), size, pure=False)
            part_futures[future] = length
            places = [places[kind] + size[kind] for kind in range(2)]
    _report_parts(part_futures, on_progress)
    targets = [posixpath.join(out_root, name) for name in names]
    for target, files in zip(targets, made):
        for kind, name in zip(("lines", "progress"), files):
            _rename(out_fs, name, f"{target}.{kind}")
    return targets


def _write_joined(client, names, plans, out_fs, out_root, scratch, on_progress):
    """Each part's output to files of its own, joined in order by a worker."""
    joins, part_futures = [], {}
    for index, (name, (fs, path, parts)) in enumerate(zip(names, plans)):
        bases = [posixpath.join(scratch, f"{index}-{number}") for number in range(len(parts))]
        futures = [
            client.submit(_scan_range_to, fs, path, offset, length, out_fs, base, pure=False)
            for (offset, length), base in zip(parts, bases)
        ]
        part_futures.update({future: length for future, (_, length) in zip(futures, parts)})
        target = posixpath.join(out_root, name)
        joined_base = posixpath.join(scratch, str(index))
        joins.append(client.submit(_join_parts, out_fs, bases, joined_base, target, *futures,
                                   pure=False))
    _report_parts(part_futures, on_progress)
    return client.gather(joins)


def _local_cluster(workers):
    """A cluster of worker processes on this machine, every listener on 127.0.0.1."""
    import logging

    from distributed import LocalCluster

    return LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address="127.0.0.1:0",
        worker_dashboard_address="127.0.0.1:0",
        silence_logs=logging.ERROR,
    )


def _progress_bar(total):
    """A bar on standard error when it is a terminal (tqdm, Debian package python3-tqdm)."""
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="B", unit_scale=True, desc="scanned", disable=None)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m letterruns.distributed",
        description="Scans files on a Dask cluster and writes, for each FILE, its lines to "
        "OUTPUT/NAME.lines and its progress lines to OUTPUT/NAME.progress, byte for byte "
        "what `letterruns < FILE` writes to standard output and standard error.",
    )
    parser.add_argument("files", nargs="+", metavar="FILE", help="a path or an fsspec URL")
    parser.add_argument(
        "--output", required=True, metavar="URL", help="a folder or an fsspec URL"
    )
    parser.add_argument(
        "--scheduler",
        metavar="ADDRESS",
        help="a running scheduler, e.g. tcp://10.0.0.5:8786; without it, worker processes "
        "on this machine",
    )
    parser.add_argument(
        "--workers", type=int, default=None, help="worker processes on this machine"
    )
    parser.add_argument(
        "--part-chunks", type=int, default=DEFAULT_PART_CHUNKS, help=argparse.SUPPRESS
    )
    parser.add_argument(
        "--timeout", type=float, default=DEFAULT_TIMEOUT, help="seconds to reach the scheduler"
    )
    args = parser.parse_args(argv)

    def fail(message):
        print(f"letterruns.distributed: {message}", file=sys.stderr)
        return 1

    # What can be known before a cluster starts: every input there, the output writable.
    try:
        output_names(args.files)
        sizes = [parts for _, _, parts in _plan(args.files, args.part_chunks, None)]
        out_fs, out_root = fsspec.core.url_to_fs(args.output)
        out_fs.makedirs(out_root, exist_ok=True)
    except (OSError, ValueError) as error:
        return fail(_describe(error))
    total = sum(length for parts in sizes for _, length in parts)

    from distributed import Client

    cluster = None
    try:
        if args.scheduler:
            try:
                client = Client(args.scheduler, timeout=args.timeout)
            except (OSError, TimeoutError) as error:
                return fail(f"cannot reach the scheduler at {args.scheduler}: {error}")
        else:
            workers = args.workers or max(1, len(os.sched_getaffinity(0)))
            cluster = _local_cluster(workers)
            client = Client(cluster)
        with client:
            bar = _progress_bar(total)
            try:
                scan_files_to(
                    args.files,
                    args.output,
                    client,
                    args.part_chunks,
                    on_progress=None if bar is None else bar.update,
                )
            finally:
                if bar is not None:
                    bar.close()
    except KeyboardInterrupt:
        fail("interrupted")
        return 130
    except Exception as error:  # a worker's error comes back as whatever it raised
        return fail(_describe(error))
    finally:
        if cluster is not None:
            cluster.close()
    return 0


def _describe(error):
    if isinstance(error, FileNotFoundError):
        return f"{error.filename or error}: no such file or directory"
    if isinstance(error, PermissionError):
        return f"{error.filename or error}: permission denied"
    if isinstance(error, OSError) and error.strerror:
        where = f"{error.filename}: " if error.filename else ""
        return f"{where}{error.strerror.lower()}"
    return str(error) or type(error).__name__


if __name__ == "__main__":
    # Run as `python3 -m letterruns.distributed`: the module itself, imported by its name, so
    # that what is sent to the workers refers to letterruns.distributed, not to __main__.
    from letterruns.distributed import main as _main

    sys.exit(_main())
