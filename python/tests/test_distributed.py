"""Files scanned across Dask clusters against the program: a LocalCluster of two worker
processes, and a scheduler and two workers started as an operator would, all on 127.0.0.1."""

import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

distributed = pytest.importorskip("distributed")
psutil = pytest.importorskip("psutil")

import letterruns.distributed  # noqa: E402
from fsspec.implementations.local import LocalFileSystem  # noqa: E402
from letterruns.distributed import (  # noqa: E402
    _local_cluster,
    _part_sizes,
    _scan_range_into,
    part_offsets,
    scan_file,
    scan_files,
    scan_files_to,
)

LOOPBACK = "127.0.0.1"


@pytest.fixture(scope="module")
def cluster():
    with _local_cluster(2) as cluster:
        yield cluster


@pytest.fixture(scope="module")
def client(cluster):
    with distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def inputs(tmp_path_factory, program, seeded_input):
    """Four files, one empty, with what the program writes for each."""
    folder = tmp_path_factory.mktemp("inputs")
    sizes = {"text": 3_000_000, "random_bytes": 2_500_001, "border_runs": 511 * 977, "letters_only": 0}
    paths, expected = [], []
    for seed, (family, size) in enumerate(sizes.items()):
        data = seeded_input(family, seed, size)
        path = folder / f"{family}.bin"
        path.write_bytes(data)
        paths.append(str(path))
        expected.append(program(data))
    return paths, expected


def written(folder, paths):
    return [
        ((folder / f"{pathlib.Path(p).name}.lines").read_bytes(),
         (folder / f"{pathlib.Path(p).name}.progress").read_bytes())
        for p in paths
    ]


def run_command(*arguments, timeout=300):
    return subprocess.run(
        [sys.executable, "-m", "letterruns.distributed", *arguments],
        capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL,
    )


def test_parts_fall_on_multiples_of_511():
    assert part_offsets(0, 4) == [(0, 0)]
    assert part_offsets(2045, 2) == [(0, 1022), (1022, 1022), (2044, 1)]
    with pytest.raises(ValueError):
        part_offsets(10, 0)


def test_every_listener_is_on_loopback(cluster, client):
    pids = [os.getpid(), *client.run(os.getpid).values()]
    listening = [
        connection.laddr
        for pid in pids
        for connection in psutil.Process(pid).connections(kind="inet")
        if connection.status == psutil.CONN_LISTEN
    ]
    assert len(listening) >= 3  # the scheduler and each worker
    assert all(address.ip == LOOPBACK for address in listening), listening


def test_files_joined_in_order_match_the_program(client, inputs):
    paths, expected = inputs
    # Small parts, so that every file is cut many times and the workers share them.
    assert scan_files(paths, client, part_chunks=397) == expected
    assert scan_file("file://" + paths[0], client, part_chunks=5000) == expected[0]


@pytest.mark.parametrize("in_place", [True, False], ids=["in place", "parts joined"])
def test_files_written_where_the_data_lives_match_the_program(
    client, inputs, tmp_path, monkeypatch, in_place
):
    # A folder takes each part's output in its place; an object store, parts joined in order.
    monkeypatch.setattr(letterruns.distributed, "_writes_in_place", lambda out_fs: in_place)
    paths, expected = inputs
    done = []
    outputs = scan_files_to(paths, str(tmp_path / "out"), client, part_chunks=397,
                            on_progress=done.append)
    assert written(tmp_path / "out", paths) == expected
    assert [pathlib.Path(p[0]).name for p in outputs] == [f"{pathlib.Path(p).name}.lines" for p in paths]
    assert sum(done) == sum(os.path.getsize(p) for p in paths)
    # Nothing but the outputs is left behind.
    assert sorted(os.listdir(tmp_path / "out")) == sorted(
        f"{pathlib.Path(p).name}.{kind}" for p in paths for kind in ("lines", "progress"))


def test_an_input_that_changed_between_the_scans_is_refused(inputs, tmp_path):
    # The second scan of a part finds more output than the first: nothing lands past the
    # part's place, which belongs to the next part.
    path = inputs[0][0]
    size = os.path.getsize(path)
    lines_size, progress_size = _part_sizes(LocalFileSystem(), path, 0, size)
    targets = [str(tmp_path / "lines"), str(tmp_path / "progress")]
    for target in targets:
        pathlib.Path(target).write_bytes(b"")
    with pytest.raises(RuntimeError, match="changed while it was read"):
        _scan_range_into(LocalFileSystem(), path, 0, size, targets, (0, 0),
                         (lines_size - 1, progress_size))
    assert os.path.getsize(targets[0]) <= lines_size - 1


def test_the_command_on_this_machine(inputs, tmp_path):
    paths, expected = inputs
    result = run_command("--workers", "2", "--part-chunks", "1000", "--output",
                         str(tmp_path), *paths)
    assert result.returncode == 0, result.stderr
    assert written(tmp_path, paths) == expected


@pytest.mark.parametrize(
    "case,arguments,message",
    [
        ("missing file", ["--output", "{out}", "{missing}"], "no such file"),
        ("a folder as input", ["--output", "{out}", "{folder}"], "is a directory"),
        ("unwritable output", ["--output", "{file}/out", "{file}"], "not a directory"),
        ("unreachable scheduler",
         ["--scheduler", "tcp://127.0.0.1:9", "--timeout", "2", "--output", "{out}", "{file}"],
         "cannot reach the scheduler"),
        ("two inputs of one name", ["--output", "{out}", "{file}", "{other}"], "different names"),
    ],
)
def test_the_command_fails_clearly_and_leaves_no_output(tmp_path, case, arguments, message):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "data").write_bytes(b"Hello, World!")
    (tmp_path / "in" / "sub").mkdir()
    (tmp_path / "in" / "sub" / "data").write_bytes(b"abcd")
    places = {"out": tmp_path / "out", "missing": tmp_path / "in" / "nothing",
              "folder": tmp_path / "in", "file": tmp_path / "in" / "data",
              "other": tmp_path / "in" / "sub" / "data"}
    result = run_command(*[a.format(**places) for a in arguments])
    assert result.returncode == 1, case
    assert result.stderr.startswith("letterruns.distributed: "), result.stderr
    assert message in result.stderr, result.stderr
    assert len(result.stderr.splitlines()) == 1, result.stderr
    assert not (tmp_path / "out").exists() or not os.listdir(tmp_path / "out"), case


def start(*command, **options):
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, **options)


def test_a_scheduler_and_workers_started_by_hand_survive_a_lost_worker(
    tmp_path, program, seeded_input
):
    # As an operator starts a cluster: `dask scheduler`, then `dask worker` processes.
    dask = [sys.executable, "-m", "distributed.cli.dask_scheduler"]
    scheduler_file = tmp_path / "scheduler.json"
    processes = [start(*dask, "--host", LOOPBACK, "--port", "0", "--dashboard-address",
                       f"{LOOPBACK}:0", "--scheduler-file", str(scheduler_file))]
    try:
        deadline = time.monotonic() + 60
        while not scheduler_file.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        address = __import__("json").loads(scheduler_file.read_text())["address"]
        assert address.startswith(f"tcp://{LOOPBACK}:")
        workers = [
            start(sys.executable, "-m", "distributed.cli.dask_worker", address, "--host", LOOPBACK,
                  "--dashboard-address", f"{LOOPBACK}:0", "--nthreads", "1", "--no-nanny")
            for _ in range(2)
        ]
        processes += workers
        with distributed.Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
        data = seeded_input("text", 31, 24_000_000)
        source = tmp_path / "big.bin"
        source.write_bytes(data)
        expected = program(data)
        out = tmp_path / "out"
        command = subprocess.Popen(
            [sys.executable, "-m", "letterruns.distributed", "--scheduler", address,
             "--part-chunks", "100", "--output", str(out), str(source)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Once parts are being written, one worker dies without a word.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not any(
            any(part.iterdir()) for part in out.glob(".letterruns-parts-*") if part.is_dir()
        ):
            time.sleep(0.01)
        assert command.poll() is None, "the run ended before a worker could be lost"
        workers[0].send_signal(signal.SIGKILL)
        _, errors = command.communicate(timeout=300)
        assert command.returncode == 0, errors
        assert written(out, [source]) == [expected]
    finally:
        for process in processes:
            process.kill()
            process.wait()
