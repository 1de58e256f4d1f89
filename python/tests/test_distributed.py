"""Files scanned across Dask clusters against the program, through the library and the command:
a scheduler and two workers started as an operator would, shared by the tests, all on
127.0.0.1; the command's own threads; and a local cluster of worker processes. After each run
of the command, what is left on disk is checked: whole outputs, or nothing new."""

import contextlib
import os
import pathlib
import select
import signal
import subprocess
import sys
import tracemalloc
import zlib

import pytest

distributed = pytest.importorskip("distributed")
psutil = pytest.importorskip("psutil")

import letterruns.distributed.cluster  # noqa: E402
import letterruns.distributed.locations  # noqa: E402
import letterruns.distributed.tasks  # noqa: E402
from dask_support import (  # noqa: E402
    LOOPBACK, PROGRAM, SMALL_PARTS, WAIT, command, listing, offsets_text, run_command,
    scratch_folders, start_scheduler, start_worker, stop, wait_until, wide_borders_input,
    wide_files, written,
)
from letterruns import CHUNK_SIZE  # noqa: E402
from letterruns.distributed import (  # noqa: E402
    DEFAULT_PART_CHUNKS,
    KINDS_WITH_OFFSETS,
    READ_BUFFER_SIZE,
    SCRATCH_PREFIX,
    InputChanged,
    ThreadClient,
    kinds_of,
    local_cluster,
    part_offsets,
    scan_file,
    scan_files,
    scan_files_to,
)
from letterruns.distributed.errors import describe, shown  # noqa: E402
from letterruns.distributed.tasks import (  # noqa: E402
    FIRST_READ_PAST, WIDE_LOOK_BACK, part_count, scan_range_into,
)
from test_wide import wide_input  # noqa: E402


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """A scheduler and two workers started as an operator would: (address, worker processes),
    shared by the tests of this file."""
    scheduler, address = start_scheduler(tmp_path_factory.mktemp("cluster"))
    workers = []
    try:
        workers += [start_worker(address) for _ in range(2)]
        with distributed.Client(address, timeout=WAIT) as client:
            client.wait_for_workers(2, timeout=WAIT)
        yield address, workers
    finally:
        stop([scheduler, *workers])


@pytest.fixture(scope="module")
def client(cluster):
    with distributed.Client(cluster[0], timeout=WAIT) as client:
        yield client


@pytest.fixture(scope="module")
def inputs(tmp_path_factory, program, seeded_input):
    """Four files, one empty, with what the program writes for each."""
    folder = tmp_path_factory.mktemp("inputs")
    sizes = {"text": 3_000_000, "random_bytes": 2_500_001, "border_runs": 511 * 977,
             "letters_only": 0}
    paths, expected = [], []
    for seed, (family, size) in enumerate(sizes.items()):
        data = seeded_input(family, seed, size)
        path = folder / f"{family}.bin"
        path.write_bytes(data)
        paths.append(str(path))
        expected.append(program(data))
    return paths, expected


@pytest.fixture(scope="module")
def big(tmp_path_factory, seeded_input):
    """24 MB of text: with SMALL_PARTS, about 470 tasks a pass."""
    path = tmp_path_factory.mktemp("big") / "big.bin"
    path.write_bytes(seeded_input("text", 31, 24_000_000))
    return path


def test_parts_fall_on_multiples_of_511():
    assert part_offsets(0, 4) == [(0, 0)]
    assert part_offsets(2045, 2) == [(0, 1022), (1022, 1022), (2044, 1)]
    with pytest.raises(ValueError):
        part_offsets(10, 0)


@pytest.mark.parametrize("name,line", [
    ("/data/a b.bin", "/data/a b.bin"),
    ("/data/\u00e9t\u00e9", "/data/\u00e9t\u00e9"),
    # Not printable, or a backslash: Python's repr, so that a backslash is always an escape.
    ("/data/a\nb", "'/data/a\\nb'"),
    ("/data/a\\nb", "'/data/a\\\\nb'"),
    ("/data/\udcff", "'/data/\\udcff'"),
])
def test_a_name_in_a_message_is_one_line_and_unambiguous(name, line):
    assert shown(name) == line


def raised_while_handling(error, cause):
    try:
        try:
            raise cause
        except type(cause):
            raise error
    except type(error) as raised:
        return raised


@pytest.mark.parametrize("error,line", [
    # Dask's check of its state as a cluster that did not start closes: the failure it hid.
    (raised_while_handling(AssertionError("Status.running"), MemoryError()), "out of memory"),
    (raised_while_handling(AssertionError("Status.running"),
                           RuntimeError("can't start new thread")),
     "can't start new thread: out of memory, or of processes (see ulimit -v and ulimit -u)"),
    (AssertionError("a check of its own"), "a check of its own"),
])
def test_a_failure_behind_a_library_check_is_the_one_described(error, line):
    assert describe(error) == line


def listening(pids):
    return [
        connection.laddr
        for pid in pids
        for connection in psutil.Process(pid).connections(kind="inet")
        if connection.status == psutil.CONN_LISTEN
    ]


def test_every_listener_is_on_loopback(cluster, client):
    # The operator's cluster as the tests start it, and the command's cluster of processes.
    operator = listening([client.run_on_scheduler(os.getpid), *client.run(os.getpid).values()])
    assert len(operator) >= 3  # the scheduler and each worker
    with local_cluster(2) as processes, distributed.Client(processes) as local:
        own = listening([os.getpid(), *local.run(os.getpid).values()])
    assert len(own) >= 3
    assert all(address.ip == LOOPBACK for address in operator + own), operator + own


def test_files_joined_in_order_match_the_program(client, inputs):
    paths, expected = inputs
    # Small parts, so that every file is cut many times and the workers share them.
    assert scan_files(paths, client, part_chunks=397) == expected
    assert scan_file("file://" + paths[0], client, part_chunks=5000) == expected[0]


def output_for(way, tmp_path, monkeypatch):
    # A folder takes each part's output in its place; an object store (here a file:// URL
    # taken for one) takes the parts joined in order.
    output = str(tmp_path / "out")
    if way == "parts joined":
        monkeypatch.setattr(letterruns.distributed.locations, "local_file_system",
                            lambda fs: False)
        output = "file://" + output
    return output


@pytest.mark.parametrize("way", ["in place", "parts joined", "threads"])
def test_files_written_where_the_data_lives_match_the_program(
    client, inputs, tmp_path, monkeypatch, way
):
    # The command's threads write in place, as the workers do for a folder.
    paths, expected = inputs
    output = output_for(way, tmp_path, monkeypatch)
    done = []
    with ThreadClient(2) if way == "threads" else contextlib.nullcontext(client) as runner:
        outputs = scan_files_to(paths, output, runner, part_chunks=397, on_progress=done.append)
    assert written(tmp_path / "out", paths) == expected
    assert [pathlib.Path(p[0]).name for p in outputs] == [
        f"{pathlib.Path(p).name}.lines" for p in paths]
    assert sum(done) == sum(os.path.getsize(p) for p in paths)
    # Nothing but the outputs is left behind.
    assert sorted(listing(tmp_path / "out")) == sorted(
        f"{pathlib.Path(p).name}.{kind}" for p in paths for kind in ("lines", "progress"))


@pytest.mark.parametrize("way", ["in place", "parts joined"])
def test_offsets_beside_the_lines_match_the_model(client, inputs, tmp_path, monkeypatch,
                                                  model_offsets, way):
    # NAME.lines stays the program's output; NAME.offsets holds the model's offset of each
    # line, line N for line N, across parts of 397 chunks.
    paths, expected = inputs
    output = output_for(way, tmp_path, monkeypatch)
    outputs = scan_files_to(paths, output, client, part_chunks=397, offsets=True)
    assert [[pathlib.Path(p).name for p in files] for files in outputs] == [
        [f"{pathlib.Path(p).name}.{kind}" for kind in ("lines", "progress", "offsets")]
        for p in paths]
    assert written(tmp_path / "out", paths) == expected
    for path in paths:
        data = pathlib.Path(path).read_bytes()
        offsets = (tmp_path / "out" / f"{pathlib.Path(path).name}.offsets").read_bytes()
        assert offsets == offsets_text(model_offsets(data)), path
    assert len(listing(tmp_path / "out")) == 3 * len(paths)


def test_a_part_whose_input_changed_is_refused(inputs, tmp_path):
    # The scan of a part finds more output than its count: nothing lands past the part's
    # place, which belongs to the next part. Of the same size but other input bytes: the
    # input's CRC-32 from the count fails it.
    path = inputs[0][0]
    data = pathlib.Path(path).read_bytes()
    source = (None, path, None)
    sizes, checksum = part_count(source, 0, len(data), "run")
    assert checksum == zlib.crc32(data)
    targets = [str(tmp_path / "lines"), str(tmp_path / "progress")]
    for target in targets:
        pathlib.Path(target).write_bytes(b"")
    for expected in [((sizes[0] - 1, sizes[1]), checksum), (sizes, checksum ^ 1)]:
        with pytest.raises(InputChanged, match="changed while it was read"):
            scan_range_into(source, 0, len(data), targets, (0, 0), expected, "run")
        assert os.path.getsize(targets[0]) <= expected[0][0]


def test_a_count_gives_the_sizes_of_the_scan(inputs, program, model_offsets):
    # Each part's count, offsets' text included, against the whole file's outputs.
    path = inputs[0][0]
    data = pathlib.Path(path).read_bytes()
    parts = part_offsets(len(data), 397)
    counts = [part_count((None, path, None), offset, length, "run", KINDS_WITH_OFFSETS)[0]
              for offset, length in parts]
    lines, progress = program(data)
    assert [sum(column) for column in zip(*counts)] == [
        len(lines), len(progress), len(offsets_text(model_offsets(data)))]


# Parts of one chunk, 511 bytes: an odd size, so that part borders fall at both alignments.
WIDE_PART_CHUNKS = 1


@pytest.fixture(scope="module")
def wide_inputs(tmp_path_factory, program, wide_model):
    """Inputs of wide runs across the borders of parts of 511 bytes: (paths, [((lines,
    progress), (wide, wide offsets)), ...]) with the program's and the model's outputs."""
    folder = tmp_path_factory.mktemp("wide")
    inputs = {
        "borders": wide_borders_input(511 * WIDE_PART_CHUNKS),
        "seeded": wide_input(11, 200_000),
        # Odd-length: its last byte a lone letter, with no second byte to make it wide.
        "odd": wide_input(12, 30_000) + "Words".encode("utf-16-le")[:-1],
        "empty": b"",
    }
    paths, expected = [], []
    for name, data in inputs.items():
        (folder / name).write_bytes(data)
        paths.append(str(folder / name))
        expected.append((program(data), wide_files(wide_model(data))))
    return paths, expected


def wide_written(folder, paths, offsets=True):
    return [(folder / f"{pathlib.Path(p).name}.wide").read_bytes() if not offsets else (
        (folder / f"{pathlib.Path(p).name}.wide").read_bytes(),
        (folder / f"{pathlib.Path(p).name}.wide.offsets").read_bytes()) for p in paths]


@pytest.mark.parametrize("way,offsets", [("in place", True), ("parts joined", True),
                                         ("threads", False)])
def test_wide_runs_beside_the_other_outputs_match_the_model(client, wide_inputs, tmp_path,
                                                            monkeypatch, way, offsets):
    # Each part writes the runs that begin in it, whole, wherever they end.
    paths, expected = wide_inputs
    output = output_for(way, tmp_path, monkeypatch)
    with ThreadClient(2) if way == "threads" else contextlib.nullcontext(client) as runner:
        outputs = scan_files_to(paths, output, runner, part_chunks=WIDE_PART_CHUNKS,
                                offsets=offsets, wide=True)
    kinds = kinds_of(offsets, wide=True)
    assert [[pathlib.Path(p).name for p in files] for files in outputs] == [
        [f"{pathlib.Path(p).name}.{kind}" for kind in kinds] for p in paths]
    out = tmp_path / "out"
    assert written(out, paths) == [narrow for narrow, _ in expected]
    assert wide_written(out, paths, offsets) == [
        wide if offsets else wide[0] for _, wide in expected]
    assert len(listing(out)) == len(kinds) * len(paths)
    # The words around the borders, the long word and the one at the end are all there.
    assert expected[0][1][0].count(b"\n") == 19 * 4 + 2


def test_a_long_wide_run_is_streamed_by_its_part_alone(tmp_path, monkeypatch):
    # A run from the input's second byte, its text 4 read buffers long: the first part writes
    # it all, streamed in blocks, never held whole; a part inside it reads only a code unit
    # before itself and one first read past its end, and writes nothing.
    letters = 4 * READ_BUFFER_SIZE
    path = tmp_path / "long"
    path.write_bytes(b"\x01" + b"a\x00" * letters + b"\x02")
    size = path.stat().st_size
    reads = []
    read_range = letterruns.distributed.tasks.read_range

    def recorded(source, offset, length, run):
        reads.append((offset, offset + length))
        return read_range(source, offset, length, run)

    monkeypatch.setattr(letterruns.distributed.tasks, "read_range", recorded)
    kinds = kinds_of(offsets=True, wide=True)
    source = (None, str(path), None)
    part_count(source, 0, 511, "run", kinds, size)  # the thread's buffers made beforehand
    tracemalloc.start()
    try:
        sizes, _ = part_count(source, 0, 511, "run", kinds, size)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert sizes[kinds.index("wide")] == letters + 1
    assert sizes[kinds.index("wide.offsets")] == len(b"1\n")
    assert peak < 2 * READ_BUFFER_SIZE, peak
    reads.clear()
    middle = 511 * 1000
    sizes, _ = part_count(source, middle, 511, "run", kinds, size)
    assert sizes[kinds.index("wide")] == sizes[kinds.index("wide.offsets")] == 0
    assert min(begin for begin, _ in reads) == middle - WIDE_LOOK_BACK
    assert max(end for _, end in reads) == middle + 511 + FIRST_READ_PAST


@pytest.mark.parametrize("where", ["threads", "worker processes", "scheduler"])
def test_the_command_matches_the_program(cluster, inputs, tmp_path, where):
    paths, expected = inputs
    runner = {"threads": [], "worker processes": ["--workers", 2],
              "scheduler": ["--scheduler", cluster[0]]}[where]
    # Dask's worker space goes to the temporary folder, and is removed at the end.
    space = tmp_path / "tmp"
    space.mkdir()
    status, out, errors = run_command(*runner, "--part-chunks", 1000, "--output",
                                      tmp_path / "out", *paths, env={"TMPDIR": str(space)})
    assert status == 0, errors
    assert written(tmp_path / "out", paths) == expected
    assert len(listing(tmp_path / "out")) == 2 * len(paths)
    assert not listing(space)
    # One line, the summary, on standard error; nothing on standard output.
    assert errors.startswith(PROGRAM + "4 files, ") and errors.count("\n") == 1, errors
    assert not out


@pytest.mark.parametrize("where", ["threads", "worker processes", "scheduler"])
def test_a_run_in_any_mode_removes_the_worker_spaces_of_killed_runs(cluster, tmp_path, where):
    # A killed run of worker processes leaves its worker space, named after its process; the
    # next run removes it, whatever its mode, and leaves a live run's.
    runner = {"threads": [], "worker processes": ["--workers", 1],
              "scheduler": ["--scheduler", cluster[0]]}[where]
    space = tmp_path / "tmp"
    ended = subprocess.Popen(["true"])
    ended.wait()
    prefix = letterruns.distributed.cluster.WORKER_SPACE_PREFIX
    for pid in (ended.pid, os.getpid()):
        (space / f"{prefix}{pid}-x1" / "worker").mkdir(parents=True)
    (tmp_path / "input").write_bytes(b"some words")
    status, _, errors = run_command(*runner, "--output", tmp_path / "out", tmp_path / "input",
                                    env={"TMPDIR": str(space)})
    assert status == 0, errors
    assert listing(space) == {f"{prefix}{os.getpid()}-x1": None,
                              f"{prefix}{os.getpid()}-x1/worker": None}


def test_the_command_writes_offsets_in_place_of_an_earlier_run(cluster, inputs, tmp_path,
                                                               model_offsets):
    # The output folder is the input folder, holding an earlier run's outputs: they are left
    # out as inputs, and the new three of each input replace them.
    folder = tmp_path / "dir"
    folder.mkdir()
    paths, expected = inputs
    for path in paths[:2]:
        (folder / pathlib.Path(path).name).write_bytes(pathlib.Path(path).read_bytes())
        for kind in ("lines", "progress", "offsets"):
            (folder / f"{pathlib.Path(path).name}.{kind}").write_bytes(b"old\n")
    status, out, errors = run_command("--scheduler", cluster[0], "--offsets", "--part-chunks",
                                      1000, "--output", folder, *sorted(folder.iterdir()))
    assert status == 0, errors
    assert errors.count("left out") == 6 and errors.count("\n") == 7, errors
    assert written(folder, paths[:2]) == expected[:2]
    for path in paths[:2]:
        data = pathlib.Path(path).read_bytes()
        assert (folder / f"{pathlib.Path(path).name}.offsets").read_bytes() == offsets_text(
            model_offsets(data))
    assert len(listing(folder)) == 2 * 4


def test_local_names_are_local_and_urls_are_urls(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    files = {"a::": b"hello world", "memory::x": b"dcba abcd", "file:x": b"Zyxw"}
    for name, data in files.items():
        (folder / name).write_bytes(data)
    status, _, errors = run_command("--output", tmp_path / "out", *(folder / n for n in files),
                                    f"file://{folder}/file:x".replace("file:x", "plain"))
    assert status == 1 and "plain: no such file" in errors, errors
    status, _, errors = run_command("--output", tmp_path / "out", *(folder / n for n in files))
    assert status == 0, errors
    for name, data in files.items():
        assert (tmp_path / "out" / f"{name}.lines").read_bytes() == data.replace(b" ", b"\n") + b"\n"


def sys_file_shorter_than_its_size():
    """A /sys file that says it is 4096 bytes and gives fewer, if this machine has one."""
    for path in ("/sys/kernel/uevent_seqnum", "/sys/devices/system/cpu/online",
                 "/sys/kernel/mm/transparent_hugepage/enabled"):
        with contextlib.suppress(OSError):
            if os.stat(path).st_size == 4096 > len(pathlib.Path(path).read_bytes()):
                return path
    return None


SYS_FILE = sys_file_shorter_than_its_size()


@pytest.fixture
def places(tmp_path):
    """An input folder and an output folder holding an earlier run's outputs."""
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "data").write_bytes(b"Hello, World!")
    (tmp_path / "in" / "sub").mkdir()
    (tmp_path / "in" / "sub" / "data").write_bytes(b"abcd")
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "data.lines").write_bytes(b"old lines\n")
    (tmp_path / "out" / "data.progress").write_bytes(b"")
    fifo = tmp_path / "in" / "fifo"
    os.mkfifo(fifo)
    return {"tmp": tmp_path, "out": tmp_path / "out", "new": tmp_path / "new" / "deeper",
            "missing": tmp_path / "in" / "nothing", "folder": tmp_path / "in",
            "file": tmp_path / "in" / "data", "other": tmp_path / "in" / "sub" / "data",
            "fifo": fifo}


@pytest.mark.parametrize(
    "case,arguments,message",
    [
        ("an offsets output that is a folder", ["--offsets", "--output", "{out}", "{file}"],
         "data.offsets: is a folder"),
        ("missing file", ["--output", "{new}", "{missing}"], "nothing: no such file"),
        ("a folder as input", ["--output", "{new}", "{folder}"],
         "{folder}: is a directory; each input is a file: give the files in it, as {folder}/*"),
        ("a folder's name ending in /", ["--output", "{new}", "{folder}/"],
         "{folder}/: names a folder, with no file name to name its outputs; each input is a "
         "file: give the files in it, as {folder}/*"),
        ("the root folder", ["--output", "{new}", "/"], "/: names a folder, with no file name"),
        ("this folder", ["--output", "{new}", "."], ".: names a folder, with no file name"),
        ("the folder above", ["--output", "{new}", ".."], "..: names a folder, with no file name"),
        ("a name holding a newline", ["--output", "{new}", "{folder}/a\nb"],
         "'{folder}/a\\nb': no such file or directory"),
        pytest.param("a /sys file shorter than its size", ["--output", "{new}", str(SYS_FILE)],
                     f"{SYS_FILE}: says it is 4096 bytes but gives fewer (a file made as it is "
                     "read, as in /proc or /sys, whose size is not its content); copy it to a "
                     "file first",
                     marks=pytest.mark.skipif(SYS_FILE is None, reason="no such /sys file here")),
        ("a device", ["--output", "{new}", "/dev/zero"], "/dev/zero: not a regular file (a character device)"),
        ("a FIFO", ["--output", "{new}", "{fifo}"], "fifo: not a regular file (a FIFO)"),
        ("a /proc file", ["--output", "{new}", "/proc/self/status"], "/proc/self/status: says it is empty but gives bytes"),
        ("unwritable output", ["--output", "{file}/out", "{file}"], "cannot make the output folder"),
        ("output folder in /proc", ["--output", "/proc/letterruns-x", "{file}"], "cannot make the output folder /proc/letterruns-x"),
        ("a memory store", ["--output", "memory://out", "{file}"], "memory store lives in one process"),
        ("an output that is a folder", ["--output", "{out}", "{file}"], "data.progress: is a folder"),
        ("unreachable scheduler",
         ["--scheduler", "tcp://127.0.0.1:9", "--timeout", "2", "--output", "{new}", "{file}"],
         "cannot reach the scheduler"),
        ("two inputs of one name", ["--output", "{new}", "{file}", "{other}"], "different names"),
        ("an output of an unknown scheme", ["--output", "s4://bucket/out", "{file}"],
         "s4://bucket/out: unknown scheme s4://"),
        ("an input of an unknown scheme", ["--output", "{new}", "s4://bucket/in"],
         "s4://bucket/in: unknown scheme s4://"),
        # s3fs is not among Debian's packages: fsspec knows the scheme, not its file system.
        ("an output whose file system is missing", ["--output", "s3://bucket/out", "{file}"],
         "s3://bucket/out: the s3:// scheme needs the Python module s3fs, which is not "
         "installed"),
        ("an HTTP output", ["--output", "http://127.0.0.1:9/out", "{file}"],
         "HTTP is read-only here"),
    ],
)
def test_the_command_refuses_before_anything_runs_and_leaves_nothing(places, case, arguments,
                                                                      message):
    if case == "an offsets output that is a folder":
        (places["out"] / "data.offsets").mkdir()
    if case == "an output that is a folder":
        (places["out"] / "data.progress").unlink()
        (places["out"] / "data.progress").mkdir()
    before = listing(places["tmp"])
    status, out, errors = run_command(*[a.format(**places) for a in arguments])
    assert status == 1, case
    assert errors.startswith(PROGRAM) and message.format(**places) in errors, errors
    assert errors.count("\n") == 1 and not out, errors
    assert listing(places["tmp"]) == before, case


def test_a_sys_file_whose_size_is_its_content_is_scanned(tmp_path, program):
    # A binary attribute of /sys gives the bytes its size says: only a file that gives fewer
    # is refused.
    path = pathlib.Path("/sys/kernel/notes")
    data = path.read_bytes() if path.exists() else b""
    if not data or path.stat().st_size != len(data):
        pytest.skip("no /sys/kernel/notes of its size here")
    status, _, errors = run_command("--output", tmp_path / "out", path)
    assert status == 0, errors
    assert written(tmp_path / "out", [path]) == [program(data)]


@pytest.mark.parametrize("interpreter,advice", [
    ("/usr/bin/python3",
     "install the Debian packages python3-distributed, python3-fsspec, python3-tqdm"),
    # Another python3, first on PATH: pip for it, since Debian's packages are for Debian's.
    ("/opt/python/bin/python3",
     "install with /opt/python/bin/python3 -m pip install fsspec (the Debian packages "
     "python3-distributed, python3-fsspec, python3-tqdm are for /usr/bin/python3)"),
])
def test_the_command_says_what_it_misses(places, interpreter, advice):
    # The python3 that runs the command may lack fsspec: one line names it, and what to do.
    status, _, errors = run_command_with(
        f"import runpy, sys; sys.modules['fsspec'] = None; sys.executable = {interpreter!r}; "
        "sys.prefix = sys.base_prefix; "
        "runpy.run_module('letterruns.distributed', run_name='__main__')",
        "--output", places["new"], places["file"])
    assert status == 1
    assert errors == f"{PROGRAM}needs Python's fsspec for {interpreter}: {advice}\n"


def run_command_with(code, *arguments):
    result = subprocess.run([sys.executable, "-c", code, *map(str, arguments)],
                            capture_output=True, text=True, timeout=WAIT,
                            stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout, result.stderr


@pytest.mark.parametrize("arguments,message", [
    (["--workers", "0"], "argument --workers: '0' is not a finite number above 0"),
    (["--workers", "-1"], "argument --workers: '-1' is not a finite number above 0"),
    (["--workers", "two"], "argument --workers: 'two' is not a finite number above 0"),
    (["--workers", "1000"], f"argument --workers: 1000 is more than the "
                            f"{len(os.sched_getaffinity(0))} CPUs this process may use"),
    (["--timeout", "inf"], "argument --timeout: 'inf' is not a finite number above 0"),
    (["--timeout", "nan"], "argument --timeout: 'nan' is not a finite number above 0"),
    (["--scheduler", "inproc://x"],
     "argument --scheduler: 'inproc://x' is not a scheduler's address"),
    (["--scheduler", "tcp://127.0.0.1"],
     "argument --scheduler: 'tcp://127.0.0.1' is not a scheduler's address: give "
     "PROTOCOL://HOST:PORT"),
    # An empty name is refused, not taken for this folder.
    (["--output", ""], "argument --output: '' names no folder: give a folder, . for this one"),
])
def test_a_usage_error_is_one_line_and_makes_nothing(places, arguments, message):
    # Run in the test's folder: an empty --output taken for the current folder writes there.
    before = listing(places["tmp"])
    process = command("--output", places["new"], *arguments, places["file"], cwd=places["tmp"])
    try:
        out, errors = process.communicate(timeout=WAIT)
    finally:
        stop([process])
    assert process.returncode == 2 and errors.startswith(PROGRAM + message), errors
    assert errors.count("\n") == 1 and not out, errors
    assert listing(places["tmp"]) == before


def at_a_terminal(*arguments):
    """The command with standard error on a terminal (a pseudo-terminal): (status, what it
    wrote there)."""
    leader, follower = os.openpty()
    process = subprocess.Popen(
        [sys.executable, "-m", "letterruns.distributed", *map(str, arguments)],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=follower,
        start_new_session=True)
    os.close(follower)
    written = b""
    try:
        while True:
            assert select.select([leader], [], [], WAIT)[0], f"waited {WAIT} s for the command"
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # EIO: every process holding the terminal has closed it
                break
            if not chunk:
                break
            written += chunk
        return process.wait(timeout=WAIT), written.decode()
    finally:
        os.close(leader)
        stop([process])


def test_at_a_terminal_the_first_line_and_the_bar_agree_on_units(tmp_path):
    # 5,000,000 bytes: 4.8 MiB, as the first line and the summary count, and 4.77M in the
    # bar; 5.00M would be decimal units.
    pytest.importorskip("tqdm")
    source = tmp_path / "five"
    source.write_bytes(b"a few words " * 416_666 + b"12345678")
    status, written = at_a_terminal("--output", tmp_path / "out", source)
    assert status == 0, written
    assert "scanning 1 file (4.8 MiB) on " in written, written
    assert "/4.77M [" in written and "5.00M" not in written, written


def test_the_help_shows_every_option():
    status, out, errors = run_command("--help")
    assert status == 0 and not errors, errors
    text = " ".join(out.split())
    for option in ("--output URL", "--scheduler ADDRESS", "--workers N", "--offsets", "--wide",
                   "--timeout SECONDS"):
        assert f" {option} " in text, option
    assert (f"--part-chunks N the chunks of {CHUNK_SIZE} bytes in one task's part of an input "
            f"(default {DEFAULT_PART_CHUNKS}, about 64 MiB)") in text, text


@pytest.mark.parametrize("name", ["text", "two\nlines"])
def test_a_second_run_over_its_own_folder_leaves_its_outputs_out(tmp_path, program, name):
    folder = tmp_path / "dir"
    folder.mkdir()
    data = b"first second third"
    (folder / name).write_bytes(data)
    for _ in range(2):
        status, _, errors = run_command("--output", folder, *sorted(folder.iterdir()))
        assert status == 0, errors
    lines = str(folder / f"{name}.lines")
    shown_as = repr(lines) if "\n" in name else lines
    assert f"{PROGRAM}left out {shown_as}: it is one of this run's outputs\n" in errors, errors
    assert listing(folder) == {name: data, f"{name}.lines": program(data)[0],
                               f"{name}.progress": program(data)[1]}


@pytest.fixture(scope="module")
def bare_scheduler(tmp_path_factory):
    """A scheduler that no worker has joined yet: (process, address)."""
    process, address = start_scheduler(tmp_path_factory.mktemp("bare"))
    yield address
    stop([process])


def test_a_scheduler_without_workers_is_waited_for_a_while(bare_scheduler, places):
    status, _, errors = run_command("--scheduler", bare_scheduler, "--timeout", "1",
                                    "--output", places["new"], places["file"])
    assert status == 1
    assert errors == (f"{PROGRAM}waiting for a worker to join {bare_scheduler} (up to 1 s)\n"
                      f"{PROGRAM}no worker joined {bare_scheduler} within 1 s\n")
    assert not places["new"].parent.exists()


def test_an_output_folder_a_worker_cannot_see_is_refused(bare_scheduler, places):
    # A worker of another machine, as far as files go: its own empty folder where the
    # output goes.
    unshare = ["unshare", "--user", "--map-root-user", "--mount"]
    wrapper = [*unshare, "sh", "-c", f'mount -t tmpfs none "{places["tmp"]}" && exec "$0" "$@"']
    if subprocess.run([*unshare, "true"], capture_output=True).returncode:
        pytest.skip("no mount namespace for a worker here (unshare)")
    worker = start_worker(bare_scheduler, *wrapper)
    try:
        with distributed.Client(bare_scheduler, timeout=WAIT) as client:
            client.wait_for_workers(1, timeout=WAIT)
        before = listing(places["tmp"])
        status, _, errors = run_command("--scheduler", bare_scheduler, "--output",
                                        places["out"], places["file"])
        assert status == 1
        assert "cannot see this folder; give a folder every worker shares" in errors, errors
        assert errors.count("\n") == 1, errors
        assert listing(places["tmp"]) == before
    finally:
        stop([worker])


def running_command(where, source, out, point=None, marker=None):
    """The command running on `where`: None for its threads, "processes" for a cluster of two
    worker processes, else the shared cluster. With `point`, paused there (the run's tasks
    submitted and in flight) until the test removes `marker`: the moment a test acts at,
    however fast the run."""
    if where is None:
        runner = []
    elif where == "processes":
        runner = ["--workers", 2]
    else:
        runner = ["--scheduler", where[0]]
    env = {"LETTERRUNS_TEST_PAUSE": f"{point}:{marker}"} if point else None
    process = command(*runner, *SMALL_PARTS, "--output", out, source, env=env)
    if point:
        wait_until(lambda: marker.exists() or process.poll() is not None, point)
        assert process.poll() is None, process.communicate()
    return process


@pytest.mark.parametrize(
    "where,moment,how",
    [
        ("threads", "scanning", "SIGINT to the group"),
        ("threads", "counting", "SIGTERM"),
        ("processes", "scanning", "SIGINT to the group"),
        ("scheduler", "counting", "SIGINT to the group"),
        ("scheduler", "scanning", "SIGTERM"),
        ("scheduler", "scanning", "SIGHUP"),
    ],
)
def test_an_interrupted_run_leaves_the_old_outputs_and_nothing_else(
    cluster, big, tmp_path, where, moment, how
):
    out = tmp_path / "out"
    out.mkdir()
    (out / "big.bin.lines").write_bytes(b"old\n")
    (out / "big.bin.progress").write_bytes(b"")
    before = listing(out)
    marker = tmp_path / "pause"
    process = running_command({"scheduler": cluster, "processes": "processes"}.get(where),
                              big, out, moment, marker)
    try:
        signum = {"SIGINT to the group": signal.SIGINT, "SIGTERM": signal.SIGTERM,
                  "SIGHUP": signal.SIGHUP}[how]
        if "group" in how:
            os.killpg(process.pid, signum)
        else:
            process.send_signal(signum)
        marker.unlink()
        out_text, errors = process.communicate(timeout=WAIT)
    finally:
        stop([process])
    assert process.returncode == 128 + signum, errors
    assert errors == PROGRAM + "interrupted\n" and not out_text
    assert listing(out) == before


# Timers interrupt a ThreadClient's submits and waits at many moments, with a handler that
# raises as Ctrl-C raises KeyboardInterrupt in a program of a library user's; after each, the client must still close within CLOSE_SECONDS. A
# handler's exception inside the thread pool's code used to leave a lock held there, and the
# client's threads then waited on it for ever (about one interruption in a hundred).
INTERRUPTED_CLIENT = """
import os, signal, sys, threading, time
from letterruns.distributed import ThreadClient

CLOSE_SECONDS, ROUNDS, TASKS = 10, int(sys.argv[1]), 300

class Stop(KeyboardInterrupt):
    pass

def stop(signum, frame):
    raise Stop

signal.signal(signal.SIGALRM, stop)
for round in range(ROUNDS):
    # Made first: Python's own Thread.start, which it calls, is not safe against an exception
    # raised into it (a lock of its own released twice).
    client = ThreadClient(4)
    try:
        # 0 to 4 ms: within the submits and the waits that follow them. The one-shot timer is
        # disarmed in the try, so that its signal, if it came meanwhile, is caught here too.
        signal.setitimer(signal.ITIMER_REAL, 0.004 * ((round * 37) % 101 + 1) / 101)
        tasks = [client.submit(time.sleep, 0.0005) for _ in range(TASKS)]
        client.gather(tasks)
        signal.setitimer(signal.ITIMER_REAL, 0)
    except Stop:
        pass
    closing = threading.Thread(target=client.close, daemon=True)
    closing.start()
    closing.join(CLOSE_SECONDS)
    if closing.is_alive():
        print(f"round {round}: the client did not close", flush=True)
        os._exit(1)
print("closed every time", flush=True)
"""


def test_a_signal_at_any_moment_leaves_the_thread_client_able_to_close(tmp_path):
    script = tmp_path / "interrupted_client.py"
    script.write_text(INTERRUPTED_CLIENT)
    result = subprocess.run([sys.executable, str(script), "300"], capture_output=True,
                            text=True, timeout=300)
    assert (result.returncode, result.stdout, result.stderr) == (0, "closed every time\n", "")


# What a stopped run leaves may fail again as Python frees it (a Dask future, whose __del__
# may raise, and Python prints "Exception ignored in ..."). The command still writes its one
# line and nothing else.
HALF_MADE_BY_A_STOP = """
import signal, sys
from letterruns.distributed import command

class HalfMade:
    def __del__(self):
        raise AttributeError("half made")

def cut_short(args, signals):
    half_made = HalfMade()
    raise command.Stopped(signal.SIGINT)

command._command = cut_short
sys.exit(command.main(["--output", "out", "input.bin"]))
"""


def test_what_a_stop_left_half_made_adds_nothing_to_the_one_line(tmp_path):
    script = tmp_path / "half_made.py"
    script.write_text(HALF_MADE_BY_A_STOP)
    result = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                            cwd=tmp_path, timeout=WAIT)
    assert (result.returncode, result.stdout, result.stderr) == (
        128 + signal.SIGINT, "", PROGRAM + "interrupted\n")


# The stop signals' handler records and returns, wherever the main thread is: here in a
# garbage collector's callback, where an exception would be swallowed and the signal lost,
# and after the first signal, which must not turn the others off.
SIGNALS_IN_A_CALLBACK = """
import gc, os, signal
from letterruns.distributed.stop_signals import STOP_SIGNALS, StopSignals

signals = StopSignals()
signals.install()

def callback(phase, info):
    if phase == "start" and len(signals.received) < len(STOP_SIGNALS):
        os.kill(os.getpid(), STOP_SIGNALS[len(signals.received)])

gc.callbacks.append(callback)
for _ in STOP_SIGNALS:
    gc.collect()
gc.callbacks.remove(callback)
print(signals.received == list(STOP_SIGNALS),
      all(signal.getsignal(s) == signals._record for s in STOP_SIGNALS))
"""


def test_a_stop_signal_is_recorded_and_never_raised_into_other_code(tmp_path):
    result = subprocess.run([sys.executable, "-c", SIGNALS_IN_A_CALLBACK], capture_output=True,
                            text=True, timeout=WAIT)
    assert (result.returncode, result.stdout, result.stderr) == (0, "True True\n", "")


@pytest.mark.parametrize("where,moment", [("threads", "counting"), ("scheduler", "scanning")])
def test_a_later_run_removes_what_a_killed_run_left(cluster, big, tmp_path, program, where,
                                                    moment):
    out = tmp_path / "out"
    out.mkdir()
    # Another run's scratch, live: this test's process stands for it.
    live = out / f"{SCRATCH_PREFIX}{os.uname().nodename}-{os.getpid()}-0123"
    live.mkdir()
    marker = tmp_path / "pause"
    process = running_command(cluster if where == "scheduler" else None, big, out, moment,
                              marker)
    try:
        process.kill()
        process.communicate(timeout=WAIT)
    finally:
        stop([process])
        marker.unlink(missing_ok=True)
    assert len(scratch_folders(out)) == 2
    status, _, errors = run_command(*SMALL_PARTS, "--output", out, big)
    assert status == 0, errors
    assert scratch_folders(out) == [live]
    assert written(out, [big]) == [program(big.read_bytes())]


@pytest.mark.parametrize("change", ["same size", "longer"])
def test_an_input_changed_mid_run_fails_the_run(cluster, big, tmp_path, change):
    source = tmp_path / "changing.bin"
    data = big.read_bytes()
    source.write_bytes(data)
    out = tmp_path / "out"
    marker = tmp_path / "pause"
    process = running_command(cluster, source, out, "scanning", marker)
    try:
        if change == "same size":
            with open(source, "r+b") as file:  # `hello` rewritten as `HELLO`, in place
                file.write(data.swapcase())
        else:
            with open(source, "ab") as file:
                file.write(b" more letters")
        marker.unlink()
        _, errors = process.communicate(timeout=WAIT)
    finally:
        stop([process])
    assert process.returncode == 1, errors
    assert "changing.bin changed" in errors and errors.count("\n") == 1, errors
    assert not listing(out)


def test_a_lost_scheduler_fails_the_run_in_one_line(tmp_path, big):
    scheduler, address = start_scheduler(tmp_path)
    worker = start_worker(address)
    out = tmp_path / "out"
    try:
        with distributed.Client(address, timeout=WAIT) as client:
            client.wait_for_workers(1, timeout=WAIT)
        marker = tmp_path / "pause"
        process = command("--scheduler", address, "--timeout", 2, *SMALL_PARTS, "--output", out,
                          big, env={"LETTERRUNS_TEST_PAUSE": f"scanning:{marker}"})
        wait_until(lambda: marker.exists() or process.poll() is not None, "scanning")
        assert process.poll() is None, process.communicate()
        scheduler.kill()
        marker.unlink()
        _, errors = process.communicate(timeout=WAIT)
    finally:
        stop([scheduler, worker])
    assert process.returncode == 1, errors
    assert errors == PROGRAM + "the scheduler was lost or restarted: the run's tasks were cancelled\n"
    assert not out.exists()


def test_a_run_survives_a_lost_worker(cluster, client, big, tmp_path, program):
    # Last: it kills one of the shared cluster's workers, without a word.
    out = tmp_path / "out"
    marker = tmp_path / "pause"
    process = running_command(cluster, big, out, "scanning", marker)
    try:
        cluster[1][0].kill()
        marker.unlink()
        _, errors = process.communicate(timeout=WAIT)
    finally:
        stop([process])
    assert process.returncode == 0, errors
    assert errors.startswith(PROGRAM + "1 file, ") and errors.count("\n") == 1, errors
    assert written(out, [big]) == [program(big.read_bytes())]
    assert len(listing(out)) == 2
