"""A run's outputs change together or not at all: the command stopped by each signal at each
step, over an earlier run's outputs, and killed between two renames, then run again; the
journal's renames finished by the library when it is interrupted among them; and an input
changed in every way a file can be, caught before any output is replaced."""

import errno
import json
import os
import pathlib
import resource
import signal
import subprocess
import sys
import tempfile

import pytest

distributed = pytest.importorskip("distributed")

import letterruns.distributed.locations  # noqa: E402
from dask_support import (  # noqa: E402
    PROGRAM, WAIT, command, listing, offsets_text, run_command, scratch_folders, stop,
    wait_until, wide_files,
)
from letterruns.distributed import (  # noqa: E402
    JOURNAL_NAME, SCRATCH_PREFIX, Plan, ThreadClient, kinds_of, scan_files_to,
)
from test_wide import wide_input  # noqa: E402

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
# Steps a run is paused at (LETTERRUNS_TEST_PAUSE), before any output is replaced.
BEFORE_COMMIT = ["planning", "scratch made", "sizing", "writing", "checking"]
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


def test_a_signal_leaves_no_output_folder_the_run_made(folders):
    inputs, out, marker = folders
    before = listing(out)
    process = paused("folder made", marker, "--output", out / "new" / "deeper",
                     *sorted(inputs.iterdir()))
    assert (out / "new" / "deeper").is_dir()
    out_text, errors = stopped(process, signal.SIGTERM, marker)
    assert (process.returncode, errors, out_text) == (
        128 + signal.SIGTERM, PROGRAM + "interrupted\n", "")
    assert listing(out) == before


def summary_then(errors, line):
    """Whether `errors` is the run's summary line, then `line`."""
    first, _, rest = errors.partition("\n")
    return first.startswith(PROGRAM + "3 files, ") and rest == PROGRAM + line + "\n"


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
    assert summary_then(errors, f"{signal.Signals(signum).name} came while the outputs were "
                        "put in place: they were all replaced, and every one is new and whole")
    assert outputs(out) == expected
    assert len(listing(out)) == 15


@pytest.mark.parametrize("workers", [None, "2"])
def test_a_signal_after_the_last_output_is_in_place_is_a_success(folders, expected, workers):
    # The run has succeeded: the signal is said, and the status stays 0.
    inputs, out, marker = folders
    process = paused("committed", marker, *EVERY_OUTPUT, "--output", out,
                     *sorted(inputs.iterdir()), workers=workers)
    out_text, errors = stopped(process, signal.SIGTERM, marker, group=True)
    assert process.returncode == 0, errors
    assert summary_then(errors, "SIGTERM came after the last output was put in place: every "
                        "one is new and whole")
    assert outputs(out) == expected and not out_text


@pytest.mark.parametrize("workers,signum", [(None, signal.SIGTERM), ("2", signal.SIGINT),
                                            ("2", signal.SIGTERM), ("2", signal.SIGHUP)])
def test_a_signal_after_the_last_line_leaves_the_status_at_0(folders, expected, workers, signum):
    # Sent as soon as the summary is read: Python, as it ends, puts the default actions
    # back, and Dask's ending takes a while, so a signal then used to end the process by it.
    inputs, out, _ = folders
    runner = ["--workers", workers] if workers else []
    process = command(*runner, *EVERY_OUTPUT, "--output", out, *sorted(inputs.iterdir()))
    try:
        summary = process.stderr.readline()
        os.killpg(process.pid, signum)
        rest = process.stderr.read()
        process.wait(timeout=WAIT)
    finally:
        stop([process])
    # The signal may come before the command looked for one after the summary: then it says so.
    came = (f"{PROGRAM}{signal.Signals(signum).name} came after the last output was put in "
            "place: every one is new and whole\n")
    assert process.returncode == 0 and rest in ("", came), rest
    assert summary.startswith(PROGRAM + "3 files, ")
    assert outputs(out) == expected


def session_processes(session):
    """The processes left in the session a command started (dask_support.command starts one
    for each), but for zombies."""
    psutil = pytest.importorskip("psutil")
    left = []
    for candidate in psutil.process_iter(["status"]):
        try:
            if (os.getsid(candidate.pid) == session
                    and candidate.info["status"] != psutil.STATUS_ZOMBIE):
                left.append(candidate)
        except (ProcessLookupError, PermissionError):
            pass
    return left


@pytest.mark.parametrize("point", ["cluster start", "writing"])
@pytest.mark.parametrize("signum", SIGNALS, ids=lambda s: signal.Signals(s).name)
def test_a_signal_to_the_group_stops_the_worker_processes_without_a_trace(folders, point,
                                                                          signum):
    # The whole process group takes it, as from a terminal: the command alone answers, and
    # its worker processes, multiprocessing's resource tracker and their files go with it.
    inputs, out, marker = folders
    before = listing(out)
    process = paused(point, marker, "--output", out, *sorted(inputs.iterdir()), workers="2")
    out_text, errors = stopped(process, signum, marker, group=True)
    assert (process.returncode, errors, out_text) == (128 + signum,
                                                      PROGRAM + "interrupted\n", "")
    assert listing(out) == before
    wait_until(lambda: not session_processes(process.pid), "the run's processes to end")
    assert not list(pathlib.Path(tempfile.gettempdir()).glob(
        f"letterruns-dask-{process.pid}-*"))


# A worker process that a cluster's close left, started as the command starts them (stop
# signals blocked): Python's exit, which sends such processes SIGTERM and waits, would wait for
# ever.
LEFT_WORKER = """
import multiprocessing, multiprocessing.resource_tracker, sys, time
from letterruns.distributed.cluster import kill_left_workers
from letterruns.distributed.stop_signals import in_background

def start():
    worker = multiprocessing.get_context("spawn").Process(target=time.sleep, args=(3600,),
                                                           daemon=True)
    worker.start()
    return worker

if __name__ == "__main__":
    # Started first, as the cluster's start does: its start would unblock the signals.
    multiprocessing.resource_tracker.ensure_running()
    worker = in_background(start).result()
    if sys.argv[1:] == ["kill"]:
        kill_left_workers()
    print(worker.is_alive())
"""


def test_worker_processes_a_close_left_do_not_hold_the_exit(tmp_path):
    script = tmp_path / "left_worker.py"
    script.write_text(LEFT_WORKER)
    result = subprocess.run([sys.executable, str(script), "kill"], capture_output=True,
                            text=True, timeout=WAIT)
    assert (result.returncode, result.stdout, result.stderr) == (0, "False\n", "")


def killed_between_renames(folders):
    """The inputs, once a run over all of them was killed after its first rename."""
    inputs, out, marker = folders
    paths = sorted(inputs.iterdir())
    process = paused("between renames", marker, *EVERY_OUTPUT, "--output", out, *paths)
    process.kill()
    process.communicate(timeout=WAIT)
    marker.unlink()
    return paths


def test_a_run_killed_between_two_renames_is_finished_by_the_next(folders, expected):
    _, out, _ = folders
    paths = killed_between_renames(folders)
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


def test_a_cluster_that_cannot_start_says_so_in_one_line(folders):
    # No more address space than the command holds as its cluster starts (RLIMIT_AS): the
    # start fails (a thread or a module it cannot map), and Dask's check as it closes what it
    # began may fail too ("Status.running"). The line says what could not start, and why.
    inputs, out, marker = folders
    before = listing(out)
    process = paused("cluster start", marker, "--output", out, *sorted(inputs.iterdir()),
                     workers=1)
    try:
        with open(f"/proc/{process.pid}/status") as status:
            held = next(int(line.split()[1]) << 10 for line in status
                        if line.startswith("VmSize:"))
        resource.prlimit(process.pid, resource.RLIMIT_AS, (held, held))
        marker.unlink()
        out_text, errors = process.communicate(timeout=WAIT)
    finally:
        stop([process])
    assert process.returncode == 1, errors
    assert errors.startswith(f"{PROGRAM}the local cluster (--workers 1) could not start: "), errors
    assert errors.count("\n") == 1 and not out_text, errors
    assert listing(out) == before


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


@pytest.mark.parametrize("signum", SIGNALS, ids=lambda s: signal.Signals(s).name)
def test_a_signal_while_a_killed_runs_renames_are_finished_waits_for_the_last(folders, expected,
                                                                             signum):
    _, out, marker = folders
    paths = killed_between_renames(folders)
    process = paused("between finished renames", marker, *EVERY_OUTPUT, "--output", out,
                     paths[0])
    out_text, errors = stopped(process, signum, marker)
    assert process.returncode == 128 + signum, errors
    assert errors == (PROGRAM + "first put in place the 14 outputs that a killed run left in "
                      "its scratch folder\n" + PROGRAM + "interrupted\n")
    assert outputs(out) == expected and not out_text
    assert not scratch_folders(out)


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
    # The output the file was for, not the file of the run's scratch folder, gone by now.
    assert result.stderr == f"{PROGRAM}{disk / 'out' / 'text.lines'}: no space left on device\n"


@pytest.mark.parametrize("inside,named", [
    ("0.lines", "a.lines"),
    ("1.wide.offsets", "b.wide.offsets"),
    # A part's file on a store, under its temporary name.
    (f"1-7.progress.{'5' * 32}", "b.progress"),
    ("probe", ""),
    (None, ""),
])
def test_a_path_of_the_scratch_folder_is_named_by_what_it_was_for(tmp_path, inside, named):
    for name in ("a", "b"):
        (tmp_path / name).write_bytes(b"")
    out = tmp_path / "out"
    plan = Plan([tmp_path / "a", tmp_path / "b"], str(out), offsets=True, wide=True)
    scratch = out / f"{SCRATCH_PREFIX}host-1-0123"
    error = OSError(errno.ENOSPC, "No space left on device",
                    str(scratch / inside if inside else scratch))
    assert plan.naming_outputs(error).filename == str(out / named if named else out)
    elsewhere = OSError(errno.ENOSPC, "No space left on device", str(tmp_path / "0.lines"))
    assert plan.naming_outputs(elsewhere) is elsewhere
