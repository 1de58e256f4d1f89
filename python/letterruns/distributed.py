"""Files scanned on a Dask `distributed` cluster, in parts cut at multiples of 511 bytes.

Each file is one input, as if the program read it on its own: its parts are scanned on the
cluster's workers, each part read through one reused buffer, and joined in input order, so the
result is byte for byte what `letterruns < FILE` writes. A name without a scheme is a local
path (`::` and all); `scheme://...` is an fsspec URL, on any store the workers can reach.

For inputs of any size, scan_files_to writes each file's output where the data lives, and the
client holds none of it:

    from distributed import Client
    from letterruns.distributed import scan_files_to
    with Client("tcp://scheduler:8786") as client:
        scan_files_to(["s3://bucket/a.img", "/data/b.bin"], "s3://bucket/out", client)
        # s3://bucket/out/a.img.lines and a.img.progress, b.bin.lines and b.bin.progress

For small inputs, scan_files returns the output to the client: [(lines, progress), ...].

The command does the same from a shell, on a cluster or on this machine (see
letterruns.distributed_command):

    python3 -m letterruns.distributed [--scheduler ADDRESS] --output URL FILE...

Only the standard library is imported here; fsspec is imported where a URL is given, and
Dask's distributed only where a call needs it, so that the command answers at once.
"""

import bisect
import contextlib
import os
import posixpath
import re
import shutil
import socket
import stat
import sys
import threading
import time
import uuid
import zlib

from . import CHUNK_SIZE, Scanner

# About 64 MiB: large enough that a task's overhead is small, small enough to spread out.
DEFAULT_PART_CHUNKS = 131072
# Each worker thread reads its parts through one buffer of this size, and scans them into
# two more (lines, progress lines), all kept between tasks.
READ_BUFFER_SIZE = 4 << 20
PROGRESS_BUFFER_SIZE = 64 << 10
KINDS = ("lines", "progress")
# With offsets asked for: NAME.offsets beside them, the input offset of line N on line N.
KINDS_WITH_OFFSETS = (*KINDS, "offsets")
# A run's scratch folder in the output: this prefix, then HOST-PID-TOKEN of the process that
# owns it, so that a later run on that host tells a dead run's leftovers from a live run's.
SCRATCH_PREFIX = ".letterruns-run-"
# How long a stopped run waits for its tasks that are already scanning to notice.
STOP_WAIT_SECONDS = 30
STOP_POLL_SECONDS = 0.02

# scheme://..., or a chain of them as fsspec writes it: outer::inner::scheme://...
_URL = re.compile(r"((?:[A-Za-z][A-Za-z0-9+.-]*::)*)([A-Za-z][A-Za-z0-9+.-]*)://")
_thread_buffers_held = threading.local()

# Tasks of each run in progress in this process, and the runs told to stop: a task ends at
# its next block once its run is stopped, and the client waits for the count to fall to zero
# before it removes the scratch the tasks write into.
_tasks_lock = threading.Lock()
_tasks_running = {}
_runs_stopped = set()


class InputChanged(RuntimeError):
    """An input changed while the run read it: its output would match neither version."""


class RunStopped(RuntimeError):
    """The run was stopped: its tasks end at their next block."""


class UnsuitableInput(ValueError):
    """An input the run cannot scan as a file of known size."""


class UnsuitableOutput(ValueError):
    """An output location that would lose or mix up output."""


def part_offsets(size, part_chunks=DEFAULT_PART_CHUNKS):
    """(offset, length) of the parts of a `size`-byte input; an empty input is one empty part.

    Dask's own read_bytes shrinks its blocks to fit each file, so its borders fall anywhere;
    these fall on multiples of 511, where chunks begin.
    """
    if part_chunks < 1:
        raise ValueError("part_chunks must be at least 1")
    step = part_chunks * CHUNK_SIZE
    return [(offset, min(step, size - offset)) for offset in range(0, size, step)] or [(0, 0)]


def is_url(name):
    """Whether `name` is an fsspec URL (`scheme://...`, or a chain `outer::scheme://...`) of
    schemes fsspec knows; anything else is a local path, `::` and all."""
    match = _URL.match(name)
    if match is None:
        return False
    import fsspec

    schemes = [*match.group(1).split("::")[:-1], match.group(2)]
    known = fsspec.available_protocols()
    return all(scheme.lower() in known for scheme in schemes)


def _local_file_system(fs):
    from fsspec.implementations.local import LocalFileSystem

    return isinstance(fs, LocalFileSystem)


class _Input:
    """One input: the name as given, where the workers read it (`fs` None for a local path),
    its size and what tells a later look that it changed."""

    def __init__(self, name, part_chunks, storage_options):
        self.name = name
        if is_url(name):
            import fsspec

            fs, path = fsspec.core.url_to_fs(name, **(storage_options or {}))
            if _local_file_system(fs):
                fs = None
        else:
            fs, path = None, os.path.abspath(name)
        self.fs, self.path = fs, path
        self.size, self.signature = self._look()
        self.parts = part_offsets(self.size, part_chunks)

    @property
    def source(self):
        return self.fs, self.path

    def _look(self):
        if self.fs is not None:
            info = self.fs.info(self.path)
            if info.get("type") == "directory":
                raise UnsuitableInput(f"{self.name}: is a directory")
            return info["size"], self.fs.ukey(self.path)
        status = os.stat(self.path)
        if stat.S_ISDIR(status.st_mode):
            raise UnsuitableInput(f"{self.name}: is a directory")
        if not stat.S_ISREG(status.st_mode):
            raise UnsuitableInput(
                f"{self.name}: not a regular file ({_file_kind(status.st_mode)}); its parts "
                "cannot be read apart"
            )
        if status.st_size == 0:
            with open(self.path, "rb") as file:
                if file.read(1):
                    raise UnsuitableInput(
                        f"{self.name}: says it is empty but gives bytes (a file made as it is "
                        "read, as in /proc or /sys); copy it to a file first"
                    )
        return status.st_size, (status.st_size, status.st_mtime_ns, status.st_ino, status.st_dev)

    def check_unchanged(self):
        size, signature = self._look()
        if size != self.size:
            raise InputChanged(
                f"{self.name} changed during the run: it was {self.size} bytes, now {size}"
            )
        if signature != self.signature:
            raise InputChanged(f"{self.name} changed during the run: it was written meanwhile")


def _file_kind(mode):
    for test, kind in (
        (stat.S_ISCHR, "a character device"),
        (stat.S_ISBLK, "a block device"),
        (stat.S_ISFIFO, "a FIFO"),
        (stat.S_ISSOCK, "a socket"),
    ):
        if test(mode):
            return kind
    return "not a file"


class _Output:
    """The output folder: a local folder (`fs` None), written in place, or a folder on an
    fsspec store, written whole files at a time."""

    def __init__(self, name, storage_options):
        self.name = name
        fs, root = None, os.path.abspath(name)
        if is_url(name):
            import fsspec

            fs, root = fsspec.core.url_to_fs(name, **(storage_options or {}))
            protocols = fs.protocol if isinstance(fs.protocol, (tuple, list)) else [fs.protocol]
            if "memory" in protocols:
                raise UnsuitableOutput(
                    f"{name}: a memory store lives in one process; each worker would write to "
                    "its own, and the output would vanish with it. Give a folder or an object "
                    "store"
                )
            if _local_file_system(fs):
                fs, root = None, fs._strip_protocol(root)
        self.fs, self.root = fs, root
        self.made = []

    @property
    def local(self):
        return self.fs is None

    def join(self, *names):
        return (os.path.join if self.local else posixpath.join)(self.root, *names)

    def is_dir(self, path):
        return os.path.isdir(path) if self.local else self.fs.isdir(path)

    def exists(self, path):
        return os.path.lexists(path) if self.local else self.fs.exists(path)

    def make_folder(self):
        """Makes the folder and the missing ones above it, remembered so that a run that
        fails removes them again."""
        if not self.local:
            self.fs.makedirs(self.root, exist_ok=True)
            return
        missing, folder = [], self.root
        while not os.path.isdir(folder):
            missing.append(folder)
            folder = os.path.dirname(folder)
        for folder in reversed(missing):
            try:
                os.mkdir(folder)
            except OSError as error:
                where = "" if folder == self.root else f" ({folder})"
                raise UnsuitableOutput(
                    f"cannot make the output folder {self.root}{where}: {_reason(error)}"
                ) from None
            self.made.append(folder)

    def remove_made_folders(self):
        for folder in reversed(self.made):
            try:
                os.rmdir(folder)
            except OSError:
                break
        self.made = []

    def remove_tree(self, path):
        try:
            if self.local:
                if os.path.isdir(path):
                    shutil.rmtree(path)
            else:
                self.fs.rm(path, recursive=True)
        except FileNotFoundError:
            pass

    def rename(self, source, target):
        """Gives a file its final name: a rename in a folder (fsspec's mv copies local
        files); on an object store, what mv does there."""
        if self.local:
            os.replace(source, target)
        else:
            self.fs.mv(source, target)

    def list_names(self):
        if self.local:
            try:
                return os.listdir(self.root)
            except FileNotFoundError:
                return []
        try:
            return [posixpath.basename(p.rstrip("/")) for p in self.fs.ls(self.root, detail=False)]
        except FileNotFoundError:
            return []


def _reason(error):
    return (error.strerror or str(error)).lower()


def output_names(paths):
    """The output name of each input: its file name, which must differ between inputs."""
    names = [posixpath.basename(str(path).rstrip("/")) for path in paths]
    seen = set()
    for name in names:
        if not name or name in seen:
            raise ValueError(f"two inputs would both write {name!r}: give them different names")
        seen.add(name)
    return names


class Plan:
    """What a run will read and write, found before anything runs: inputs, output folder,
    targets (OUTPUT/NAME, without .lines or .progress), the kinds of output (KINDS, or
    KINDS_WITH_OFFSETS with `offsets`), and the inputs left out because they are outputs of
    this same run (a second run over dir/* with the output in dir)."""

    def __init__(self, paths, output, part_chunks=DEFAULT_PART_CHUNKS, storage_options=None,
                 offsets=False):
        if isinstance(paths, (str, bytes)):
            raise TypeError("paths must be a list of paths, not one path")
        self.output = _Output(output, storage_options)
        self.kinds = KINDS_WITH_OFFSETS if offsets else KINDS
        paths = [str(path) for path in paths]
        names = output_names(paths)
        outputs = {f"{name}.{kind}" for name in names for kind in self.kinds}
        self.left_out = [p for p in paths if self._is_output(p, outputs)]
        kept = [(p, n) for p, n in zip(paths, names) if p not in self.left_out]
        self.inputs = [_Input(p, part_chunks, storage_options) for p, _ in kept]
        self.targets = [self.output.join(n) for _, n in kept]
        for target in self.targets:
            for kind in self.kinds:
                if self.output.is_dir(f"{target}.{kind}"):
                    raise UnsuitableOutput(
                        f"{target}.{kind}: is a folder, where the output file would go"
                    )
        self.size = sum(i.size for i in self.inputs)

    def _is_output(self, path, outputs):
        """Whether `path` is one of this run's outputs, by its folder and name."""
        if posixpath.basename(path.rstrip("/")) not in outputs:
            return False
        if self.output.local and not is_url(path):
            folder = os.path.dirname(os.path.abspath(path))
            try:
                return os.path.samefile(folder, self.output.root)
            except OSError:
                return os.path.realpath(folder) == os.path.realpath(self.output.root)
        if self.output.local or not is_url(path):
            return False
        import fsspec

        fs, stripped = fsspec.core.url_to_fs(path)
        return type(fs) is type(self.output.fs) and posixpath.dirname(
            stripped.rstrip("/")
        ) == self.output.root.rstrip("/")


def _thread_buffers():
    """The thread's reused buffers: input, lines and progress lines."""
    buffers = getattr(_thread_buffers_held, "buffers", None)
    if buffers is None:
        buffers = _thread_buffers_held.buffers = tuple(
            memoryview(bytearray(size))
            for size in (READ_BUFFER_SIZE, READ_BUFFER_SIZE, PROGRESS_BUFFER_SIZE)
        )
    return buffers


@contextlib.contextmanager
def _task_of(run):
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


def _stop_run_here(run):
    """Run on each worker: stops the run's tasks there; how many are still in progress."""
    with _tasks_lock:
        _runs_stopped.add(run)
        return _tasks_running.get(run, 0)


def _open_input(fs, path):
    return open(path, "rb", buffering=0) if fs is None else fs.open(path, "rb")


def _read_range(source, offset, length, run):
    """Yields the `length` bytes of the input `source` at `offset`, a block at a time, each in
    the thread's reused read buffer and valid until the next. Ends at the next block once
    `run` is stopped."""
    fs, path = source
    view = _thread_buffers()[0]
    with _open_input(fs, path) as file:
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


def _offsets_text(offsets):
    """The offsets as decimal lines, a memoryview as the other blocks are."""
    return memoryview(("\n".join(map(str, offsets)) + "\n").encode() if offsets else b"")


def _offsets_text_size(offsets):
    """len(_offsets_text(offsets)) of ascending offsets, without making the text: a digit and
    a newline each, and one more digit for each that reaches 10, 100, ..."""
    size, power = 2 * len(offsets), 10
    while offsets and offsets[-1] >= power:
        size += len(offsets) - bisect.bisect_left(offsets, power)
        power *= 10
    return size


def _scan_range(source, offset, length, emit, run, offsets=False, checksum=False):
    """Scans the part through the thread's reused buffers, handing its output to
    `emit(kind, block)` (kind an index of KINDS, then 2 for the offsets' decimal lines) a
    block at a time, each valid until it returns: no new memory a block beyond the offsets'.
    Returns the CRC-32 of the input bytes read when `checksum`, else None."""
    scanner = Scanner(offset)
    locator = Scanner(offset) if offsets else None
    _, lines, progress = _thread_buffers()
    crc = 0
    for block in _read_range(source, offset, length, run):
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


def _scan_range_in_memory(source, offset, length, run):
    kept = ([], [])

    def keep(kind, block):
        kept[kind].append(bytes(block))

    with _task_of(run):
        _scan_range(source, offset, length, keep, run)
    return b"".join(kept[0]), b"".join(kept[1])


def _part_count(source, offset, length, run, offsets=False):
    """(the sizes of the part's outputs, the CRC-32 of its input bytes): the count-only
    scan, which writes nothing; the offsets' text, if asked for, is sized from the offsets."""
    scanner = Scanner(offset)
    locator = Scanner(offset) if offsets else None
    sizes = [0, 0, 0] if offsets else [0, 0]
    crc = 0

    def add(*counted):
        for kind, size in enumerate(counted):
            sizes[kind] += size

    with _task_of(run):
        for block in _read_range(source, offset, length, run):
            crc = zlib.crc32(block, crc)
            add(*scanner.count(block))
            if locator is not None:
                sizes[2] += _offsets_text_size(locator.locate(block)[1])
        add(*scanner.count_end())
        if locator is not None:
            sizes[2] += _offsets_text_size(locator.locate_end()[1])
    return tuple(sizes), crc


def _scan_range_into(source, offset, length, targets, places, expected, run):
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

            def write(kind, block):
                if written[kind] + block.nbytes > sizes[kind]:
                    raise InputChanged(_changed(source[1]))
                while block:
                    count = os.pwrite(descriptors[kind], block, places[kind] + written[kind])
                    written[kind] += count
                    block = block[count:]

            crc = _scan_range(source, offset, length, write, run, offsets=len(targets) > 2,
                              checksum=True)
        finally:
            for descriptor in descriptors:
                os.close(descriptor)
    if tuple(written) != tuple(sizes) or crc != expected_crc:
        raise InputChanged(_changed(source[1]))


def _changed(path):
    return f"{path} changed while it was read: its bytes are not what they were a moment before"


def _scan_range_to(source, offset, length, out_fs, base, run, kinds=KINDS):
    """Writes the part's outputs to base.lines, base.progress (and base.offsets, if among
    `kinds`); a run that is cut off leaves only files with a temporary name."""
    token = uuid.uuid4().hex
    with _task_of(run), contextlib.ExitStack() as files:
        opened = [files.enter_context(out_fs.open(f"{base}.{kind}.{token}", "wb"))
                  for kind in kinds]

        def write(kind, block):
            opened[kind].write(block)

        _scan_range(source, offset, length, write, run, offsets=len(kinds) > 2)
        files.close()
        for kind in kinds:
            out_fs.mv(f"{base}.{kind}.{token}", f"{base}.{kind}")


def _join_parts(out_fs, bases, joined_base, run, kinds, *parts_done):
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


def _sees(fs, path, token):
    """Run on each worker: whether it reads `token` in the file at `path`."""
    try:
        if fs is None:
            with open(path, "rb") as file:
                return file.read() == token
        return fs.cat_file(path) == token
    except OSError:
        return False


class ThreadClient:
    """Runs a run's tasks on threads of this process, as a distributed.Client runs them on a
    cluster's workers: for a run on this machine, which then needs no cluster (the scan
    releases the GIL, so the threads share the cores) and does not wait for Dask to import."""

    def __init__(self, threads=None):
        from concurrent.futures import ThreadPoolExecutor

        self.threads = threads or len(os.sched_getaffinity(0))
        self._pool = ThreadPoolExecutor(self.threads, thread_name_prefix="letterruns")

    def submit(self, function, *args, pure=False):
        del pure  # every task here is run once
        return self._pool.submit(_with_results, function, args)

    def gather(self, futures):
        futures = list(futures)
        for future in self.as_completed(futures):
            future.result()  # the first failure fails the gather at once
        return [future.result() for future in futures]

    @staticmethod
    def as_completed(futures):
        """Yields futures as they finish. The main thread waits in sleep, not on a future's
        lock: a signal's exception raised in a lock's wait could leave it held, and the
        threads that finish tasks would then wait on it for ever."""
        pending = list(futures)
        while pending:
            done = [future for future in pending if future.done()]
            if not done:
                time.sleep(STOP_POLL_SECONDS)
                continue
            pending = [future for future in pending if future not in done]
            yield from done

    def cancel(self, futures):
        for future in futures:
            future.cancel()

    def run(self, function, *args, on_error="raise"):
        del on_error
        return {"this process": function(*args)}

    def close(self):
        self._pool.shutdown(wait=True, cancel_futures=True)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()


def _with_results(function, args):
    """Calls function with each future among args replaced by its result, as Dask does."""
    from concurrent.futures import Future

    return function(*[arg.result() if isinstance(arg, Future) else arg for arg in args])


def _as_completed(client, futures):
    if isinstance(client, ThreadClient):
        return client.as_completed(futures)
    from distributed import as_completed

    return as_completed(futures)


def _client_or_current(client):
    if client is not None:
        return client
    from distributed import get_client

    return get_client()


def _run_identity():
    return f"{socket.gethostname()}-{os.getpid()}-{uuid.uuid4().hex}"


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def remove_stale_scratch(output):
    """Removes the scratch folders in `output` (an _Output) left by runs of this host whose
    process is gone (killed); another live run's are left alone, and so are other hosts'."""
    host = socket.gethostname()
    removed = []
    for name in output.list_names():
        if not name.startswith(SCRATCH_PREFIX):
            continue
        owner = name[len(SCRATCH_PREFIX) :].rsplit("-", 2)
        if len(owner) != 3 or owner[0] != host or not owner[1].isdigit():
            continue
        if not _alive(int(owner[1])):
            output.remove_tree(output.join(name))
            removed.append(name)
    return removed


def _stop(client, run, futures):
    """Cancels the run's futures, then waits (bounded) until no task of the run is still
    scanning on any worker: only then may its scratch go."""
    with contextlib.suppress(Exception):
        client.cancel(list(futures))
    deadline = time.monotonic() + STOP_WAIT_SECONDS
    while time.monotonic() < deadline:
        try:
            counts = client.run(_stop_run_here, run, on_error="ignore")
        except Exception:
            return
        if not any(counts.values()):
            return
        time.sleep(STOP_POLL_SECONDS)


def _check_workers_see(client, output, scratch):
    """Refuses an output some worker cannot see (a local folder on a cluster whose workers
    are on other machines that do not share it): a file the client writes there must read
    the same on every worker."""
    token = uuid.uuid4().hex.encode()
    probe = posixpath.join(scratch, "probe")
    if output.local:
        with open(probe, "wb") as file:
            file.write(token)
    else:
        output.fs.pipe_file(probe, token)
    seen = client.run(_sees, output.fs, probe, token, on_error="return")
    blind = sorted(worker for worker, sees in seen.items() if sees is not True)
    if blind:
        raise UnsuitableOutput(
            f"{output.name}: worker {blind[0]} cannot see this folder"
            + (f" (nor can {len(blind) - 1} more)" if len(blind) > 1 else "")
            + "; give a folder every worker shares, or an object store"
        )


def scan_files(paths, client=None, part_chunks=DEFAULT_PART_CHUNKS, storage_options=None):
    """[(lines, progress), ...] for each of `paths`, in order, held by the client: for inputs
    whose output fits in memory (see scan_files_to for the rest).

    `client` is a distributed.Client (default: the current one); `part_chunks` the chunks of
    511 bytes in one task; `storage_options` go to fsspec for every URL.
    """
    if isinstance(paths, (str, bytes)):
        raise TypeError("paths must be a list of paths, not one path")
    client = _client_or_current(client)
    inputs = [_Input(str(path), part_chunks, storage_options) for path in paths]
    run = _run_identity()
    planned = []
    try:
        for put in inputs:
            planned.append(
                [
                    client.submit(_scan_range_in_memory, put.source, offset, length, run,
                                  pure=False)
                    for offset, length in put.parts
                ]
            )
        results = []
        for put, futures in zip(inputs, planned):
            parts = client.gather(futures)
            results.append((b"".join(p[0] for p in parts), b"".join(p[1] for p in parts)))
        for put in inputs:
            put.check_unchanged()
        return results
    except BaseException:
        _stop(client, run, [f for futures in planned for f in futures])
        raise


def scan_file(path, client=None, part_chunks=DEFAULT_PART_CHUNKS, storage_options=None):
    """(lines, progress) of one file; see scan_files."""
    return scan_files([path], client, part_chunks, storage_options)[0]


def scan_files_to(
    paths,
    output,
    client=None,
    part_chunks=DEFAULT_PART_CHUNKS,
    storage_options=None,
    on_progress=None,
    offsets=False,
):
    """Scans each of `paths` and writes its lines to OUTPUT/NAME.lines and its progress lines
    to OUTPUT/NAME.progress, NAME being the input's file name; with `offsets`, each line's
    input offset too, in decimal, line N's on line N of OUTPUT/NAME.offsets. Returns those
    paths: (lines, progress[, offsets]) for each input.

    `output` is a folder or an fsspec URL that every worker can see: one that a worker cannot
    (a memory store, a folder not shared with workers on other machines) is refused before
    anything runs. In a folder, each part is counted first (the sizes of its outputs, the
    CRC-32 of its input, nothing written), then scanned into its place in the files, so that
    no byte is copied twice, and fails the run if its input's CRC-32 differs then; on an
    object store, each part is written to a file of its own and a worker joins them in order.
    Either way the files are made in a scratch folder in `output`, named after this run's
    host and process, and the new outputs replace the old ones only once every one is whole
    and every input is as it was when the run began. On a failure or an interruption
    (KeyboardInterrupt) the run's tasks are stopped first, then its scratch removed, and a
    folder the run made is removed again; a later run removes what a killed run left. A lost
    worker's parts are scanned again elsewhere. Inputs that are outputs of this same run are
    refused (see Plan, which the command uses to leave them out). `on_progress(bytes)` is
    called as parts finish.
    """
    plan = Plan(paths, output, part_chunks, storage_options, offsets)
    if plan.left_out:
        raise UnsuitableInput(f"{plan.left_out[0]}: is an output of this same run")
    return write_outputs(plan, _client_or_current(client), on_progress)


def write_outputs(plan, client, on_progress=None):
    """scan_files_to for a Plan already made: the run itself."""
    output = plan.output
    run = _run_identity()
    scratch = output.join(SCRATCH_PREFIX + run)
    submitted = []
    finished = False
    try:
        output.make_folder()
        remove_stale_scratch(output)
        if output.local:
            os.mkdir(scratch)
        else:
            output.fs.makedirs(scratch, exist_ok=True)
        _check_workers_see(client, output, scratch)
        write = _write_in_place if output.local else _write_joined
        made = write(client, plan, scratch, run, submitted, on_progress)
        for put in plan.inputs:
            put.check_unchanged()
        for target, files in zip(plan.targets, made):
            for kind, name in zip(plan.kinds, files):
                output.rename(name, f"{target}.{kind}")
        finished = True
    except BaseException:
        _stop(client, run, submitted)
        raise
    finally:
        output.remove_tree(scratch)
        if not finished:
            output.remove_made_folders()
    return [tuple(f"{target}.{kind}" for kind in plan.kinds) for target in plan.targets]


def _report_parts(client, part_futures, on_progress):
    """Waits for every part, calling on_progress(bytes) as each finishes; a failed part
    fails the run here."""
    for future in _as_completed(client, list(part_futures)):
        future.result()
        if on_progress is not None:
            on_progress(part_futures[future])


def _write_in_place(client, plan, scratch, run, submitted, on_progress):
    """Counts first, then each part's output written into its place in the whole."""
    offsets = plan.kinds == KINDS_WITH_OFFSETS
    counted = []
    for put in plan.inputs:
        counted.append(
            [client.submit(_part_count, put.source, offset, length, run, offsets, pure=False)
             for offset, length in put.parts]
        )
        submitted.extend(counted[-1])
    part_futures, made = {}, []
    for index, (put, futures) in enumerate(zip(plan.inputs, counted)):
        counts = client.gather(futures)
        made.append([os.path.join(scratch, f"{index}.{kind}") for kind in plan.kinds])
        for kind, name in enumerate(made[-1]):
            with open(name, "wb") as file:
                file.truncate(sum(sizes[kind] for sizes, _ in counts))
        places = [0] * len(plan.kinds)
        for (offset, length), count in zip(put.parts, counts):
            future = client.submit(_scan_range_into, put.source, offset, length, made[-1],
                                   tuple(places), count, run, pure=False)
            submitted.append(future)
            part_futures[future] = length
            places = [place + size for place, size in zip(places, count[0])]
    _report_parts(client, part_futures, on_progress)
    return made


def _write_joined(client, plan, scratch, run, submitted, on_progress):
    """Each part's output to files of its own, joined in order by a worker."""
    out_fs = plan.output.fs
    joins, part_futures, made = [], {}, []
    for index, put in enumerate(plan.inputs):
        bases = [posixpath.join(scratch, f"{index}-{number}") for number in range(len(put.parts))]
        futures = [
            client.submit(_scan_range_to, put.source, offset, length, out_fs, base, run,
                          plan.kinds, pure=False)
            for (offset, length), base in zip(put.parts, bases)
        ]
        submitted.extend(futures)
        part_futures.update({future: length for future, (_, length) in zip(futures, put.parts)})
        joined_base = posixpath.join(scratch, str(index))
        joins.append(client.submit(_join_parts, out_fs, bases, joined_base, run, plan.kinds,
                                   *futures, pure=False))
        submitted.append(joins[-1])
        made.append([f"{joined_base}.{kind}" for kind in plan.kinds])
    _report_parts(client, part_futures, on_progress)
    client.gather(joins)
    return made


if __name__ == "__main__":
    # Run as `python3 -m letterruns.distributed`: the command, imported by its name, so that
    # what is sent to the workers refers to letterruns.distributed, not to __main__.
    from letterruns.distributed_command import main as _main

    sys.exit(_main())
