"""A run's outputs change together or not at all: the command stopped by each signal at each
step, over an earlier run's outputs, and killed between two renames, then run again; the
journal's renames finished by the library when it is interrupted among them; and an input
changed in every way a file can be, caught before any output is replaced."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

distributed = pytest.importorskip("distributed")

import letterruns.distributed.locations  # noqa: E402
from dask_support import (  # noqa: E402
    PROGRAM, WAIT, command, listing, offsets_text, run_command, scratch_folders, stop,
    wait_until, wide_files,
)
from letterruns.distributed import (  # noqa: E402
    JOURNAL_NAME, ThreadClient, kinds_of, scan_files_to,
)
from test_wide import wide_input  # noqa: E402

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
# Steps a run is paused at (LETTERRUNS_TEST_PAUSE), before any output is replaced.
BEFORE_COMMIT = ["planning", "sizing", "writing", "checking"]
OLD = b"old\n"
# Every output a run writes, the wide runs and the offsets too: all change together.
EVERY_OUTPUT = ["--offsets", "--wide"]
KINDS = kinds_of(offsets=True, wide=True)


@pytest.fixture
def folders(tmp_path, seeded_input):
    """Three inputs, narrow and wide text, and an output folder holding an earlier run's
    outputs of each, of every kind."""
    inputs, out = tmp_path / "in", tmp_path / "out"
    inputs.mkdir()
    out.mkdir()
    for seed, size in enumerate([1000, 70_000, 0]):
        data = seeded_input("text", seed, size) + wide_input(seed, size // 2)
        (inputs / f"f{seed}").write_bytes(data)
        for kind in KINDS:
            (out / f"f{seed}.{kind}").write_bytes(OLD)
    return inputs, out, tmp_path / "pause"


def paused(point, marker, *arguments, workers=None):
    """The command on `arguments`, paused at `point` until the test removes `marker`."""
    runner = ["--workers", workers] if workers else []
    env = {"LETTERRUNS_TEST_PAUSE": f"{point}:{marker}"}
    process = command(*runner, *arguments, env=env)
    wait_until(lambda: marker.exists() or process.poll() is not None, point)
    assert process.poll() is None, process.communicate()
    return process


def stopped(process, signum, marker, group=False):
    (os.killpg if group else os.kill)(process.pid, signum)
    marker.unlink()
    try:
        return process.communicate(timeout=WAIT)
    finally:
        stop([process])


@pytest.fixture
def expected(folders, program, model_offsets, wide_model):
    """What each output holds after a run of EVERY_OUTPUT: {name: bytes}."""
    files = {}
    for path in sorted(folders[0].iterdir()):
        data = path.read_bytes()
        made = (*program(data), offsets_text(model_offsets(data)), *wide_files(wide_model(data)))
        files.update({f"{path.name}.{kind}": text for kind, text in zip(KINDS, made)})
    return files


def outputs(out):
    return {path.name: path.read_bytes() for path in out.iterdir() if path.is_file()}


@pytest.mark.parametrize("point", BEFORE_COMMIT)
@pytest.mark.parametrize("signum", SIGNALS, ids=lambda s: signal.Signals(s).name)
def test_a_signal_before_the_commit_leaves_the_old_outputs(folders, point, signum):
    inputs, out, marker = folders
    before = listing(out)
    process = paused(point, marker, *EVERY_OUTPUT, "--output", out, *sorted(inputs.iterdir()))
    out_text, errors = stopped(process, signum, marker)
    assert process.returncode == 128 + signum, errors
    assert errors == PROGRAM + "interrupted\n" and not out_text
    assert listing(out) == before


@pytest.mark.parametrize("signum", SIGNALS, ids=lambda s: signal.Signals(s).name)
def test_a_signal_between_two_renames_is_held_until_every_output_is_new(folders, expected,
                                                                        signum):
    inputs, out, marker = folders
    process = paused("between renames", marker, *EVERY_OUTPUT, "--output", out,
                     *sorted(inputs.iterdir()))
    # Paused after the first rename: one new file beside old ones, and the journal on disk.
    assert sum(p.read_bytes() == OLD for p in out.iterdir() if p.is_file()) == 14
    assert [p.name for p in out.glob(f"*/{JOURNAL_NAME}")] == [JOURNAL_NAME]
    out_text, errors = stopped(process, signum, marker, group=signum == signal.SIGINT)
    assert process.returncode == 0, errors
    assert errors == (f"{PROGRAM}{signal.Signals(signum).name} came while the outputs were put "
                      "in place: they were all replaced, and every one is new and whole\n")
    assert outputs(out) == expected
    assert len(listing(out)) == 15


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM],
                         ids=lambda s: signal.Signals(s).name)
def test_a_signal_while_the_cluster_starts_stops_it_without_a_trace(folders, signum):
    # SIGINT to the whole group reaches the worker processes as they start, too.
    inputs, out, marker = folders
    before = listing(out)
    process = paused("cluster start", marker, "--output", out, *sorted(inputs.iterdir()),
                     workers=1)
    out_text, errors = stopped(process, signum, marker, group=signum == signal.SIGINT)
    assert process.returncode == 128 + signum, errors
    assert errors == PROGRAM + "interrupted\n" and not out_text
    assert listing(out) == before


def test_a_run_killed_between_two_renames_is_finished_by_the_next(folders, expected):
    inputs, out, marker = folders
    paths = sorted(inputs.iterdir())
    process = paused("between renames", marker, *EVERY_OUTPUT, "--output", out, *paths)
    process.kill()
    process.communicate(timeout=WAIT)
    marker.unlink()
    # Half old, half new, and a journal that says so.
    (journal,) = out.glob(f"*/{JOURNAL_NAME}")
    assert len(json.loads(journal.read_text())["renames"]) == 15
    assert sum(p.read_bytes() == OLD for p in out.iterdir() if p.is_file()) == 14
    # The next run, on the first input alone, finishes the killed run's renames first.
    status, _, errors = run_command(*EVERY_OUTPUT, "--output", out, paths[0])
    assert status == 0, errors
    assert errors.startswith(PROGRAM + "first put in place the 14 outputs that a killed run "
                             "left in its scratch folder\n"), errors
    assert outputs(out) == expected
    assert not scratch_folders(out)


def test_a_killed_command_with_worker_processes_leaves_no_line(folders):
    # Its worker processes and multiprocessing's resource tracker write nothing where its
    # standard error went, and end once it is gone.
    psutil = pytest.importorskip("psutil")
    inputs, out, marker = folders
    process = paused("sizing", marker, "--output", out, *sorted(inputs.iterdir()), workers=1)
    children = psutil.Process(process.pid).children(recursive=True)
    assert children
    process.kill()
    try:
        out_text, errors = process.communicate(timeout=WAIT)
    finally:
        stop([process])
    assert (out_text, errors) == ("", "")
    psutil.wait_procs(children, timeout=WAIT)
    assert not [child for child in children if child.is_running()]


def test_the_library_interrupted_among_its_renames_finishes_them(folders, expected,
                                                                 monkeypatch):
    # A KeyboardInterrupt in the second rename: the journal's renames are done before it
    # goes on.
    inputs, out, _ = folders
    renames = []
    rename = letterruns.distributed.locations.Output.rename

    def interrupted_once(self, source, target):
        renames.append(target)
        rename(self, source, target)
        if len(renames) == 2:
            raise KeyboardInterrupt

    monkeypatch.setattr(letterruns.distributed.locations.Output, "rename", interrupted_once)
    with ThreadClient(2) as client, pytest.raises(KeyboardInterrupt):
        scan_files_to(sorted(inputs.iterdir()), str(out), client, offsets=True, wide=True)
    assert len(renames) == 15
    assert outputs(out) == expected
    assert len(listing(out)) == 15


@pytest.mark.parametrize("delay", [0, 0.05, 0.1, 0.2, 0.4])
def test_sigterm_as_the_command_starts_ends_it_in_one_line(folders, expected, delay):
    # Before Python has started, the signal ends it as it ends any process; then the command
    # says so: never a traceback, never a part of the outputs replaced.
    inputs, out, _ = folders
    before = listing(out)
    process = command(*EVERY_OUTPUT, "--output", out, *sorted(inputs.iterdir()))
    time.sleep(delay)
    process.send_signal(signal.SIGTERM)
    try:
        out_text, errors = process.communicate(timeout=WAIT)
    finally:
        stop([process])
    assert not out_text
    if process.returncode == 0:  # done before the signal came
        assert outputs(out) == expected
        return
    assert (process.returncode, errors) in [(-signal.SIGTERM, ""),
                                            (128 + signal.SIGTERM, PROGRAM + "interrupted\n")]
    assert listing(out) == before


def rewritten(path, data):
    """The same size, other bytes, the times put back (as `touch -r` does)."""
    times = path.stat()
    path.write_bytes(data.swapcase())
    os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))


def replaced(path, data):
    """Another file of the same bytes, size and times renamed over it: a new inode."""
    times = path.stat()
    other = path.with_name("other")
    other.write_bytes(data)
    os.utime(other, ns=(times.st_atime_ns, times.st_mtime_ns))
    other.replace(path)


CHANGES = {
    "rewritten at its size, times put back": rewritten,
    "replaced by a copy": replaced,
    "written over with its own bytes": lambda path, data: path.write_bytes(data),
    "longer": lambda path, data: path.write_bytes(data + b" more"),
}


@pytest.mark.parametrize("change", CHANGES)
def test_an_input_changed_before_the_commit_fails_the_run(folders, change):
    inputs, out, marker = folders
    before = listing(out)
    path = inputs / "f1"
    process = paused("checking", marker, "--output", out, *sorted(inputs.iterdir()))
    CHANGES[change](path, path.read_bytes())
    marker.unlink()
    try:
        out_text, errors = process.communicate(timeout=WAIT)
    finally:
        stop([process])
    assert process.returncode == 1, errors
    assert errors.startswith(f"{PROGRAM}{path} changed during the run: "), errors
    assert errors.count("\n") == 1 and not out_text
    assert listing(out) == before


def test_a_full_disk_names_the_file(tmp_path, seeded_input):
    # A file system of 64 KiB in a mount namespace of its own, for a run whose lines need more.
    source = tmp_path / "text"
    source.write_bytes(seeded_input("text", 5, 2_000_000))
    disk = tmp_path / "disk"
    disk.mkdir()
    unshare = ["unshare", "--user", "--map-root-user", "--mount"]
    if subprocess.run([*unshare, "true"], capture_output=True).returncode:
        pytest.skip("no mount namespace here (unshare)")
    result = subprocess.run(
        [*unshare, "sh", "-c", 'mount -t tmpfs -o size=64k none "$1" && shift && exec "$@"',
         "sh", str(disk), sys.executable, "-m", "letterruns.distributed", "--output",
         str(disk / "out"), str(source)],
        capture_output=True, text=True, timeout=WAIT, stdin=subprocess.DEVNULL)
    assert result.returncode == 1, result.stderr
    line = result.stderr
    assert line.startswith(f"{PROGRAM}{disk / 'out'}/.letterruns-run-"), line
    assert line.endswith(": no space left on device\n") and line.count("\n") == 1, line
