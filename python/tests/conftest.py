"""Shared fixtures and helpers: the program and the models to compare with, the differential
test's seeded inputs, calls run on threads at once, and a call's peak of memory. A session
fails if a process the tests started is still there at its end."""

import contextlib
import ctypes
import os
import subprocess
import sys
import threading
import time
import tracemalloc

import pytest

from dask_support import WAIT

try:
    import psutil
except ImportError:
    psutil = None

# prctl's option that makes this process the parent of its descendants' orphans (Linux).
PR_SET_CHILD_SUBREAPER = 36
# Whether this session is the subreaper of its tests' processes.
_REAPING = pytest.StashKey[bool]()

FAMILIES = ["random_bytes", "text", "letters_only", "separators_only", "border_runs"]


def cases(sizes, first_seed=0):
    """(family, seed, size) for each size, the families in turn, each case its own seed."""
    return [
        (FAMILIES[index % len(FAMILIES)], first_seed + index, size)
        for index, size in enumerate(sizes)
    ]


def in_threads(work, count):
    """work(index) for each index below `count`, all on threads at once: the results in order."""
    results = [None] * count

    def run(index):
        results[index] = work(index)

    threads = [threading.Thread(target=run, args=(index,)) for index in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results


def blocks_of_pieces(step, end, data, piece_size):
    """step(piece) for each piece of `data`, cut where piece_size() says, then end(): the
    blocks, in order."""
    blocks = []
    position = 0
    while position < len(data):
        size = piece_size()
        blocks.append(step(data[position : position + size]))
        position += size
    blocks.append(end())
    return blocks


def traced_peak(call, data):
    """(call(data), the peak of the memory Python allocated meanwhile, in bytes)."""
    tracemalloc.start()
    try:
        result = call(data)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    return result, peak


def _tool(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.exit(f"set {variable} (ctest does)", returncode=2)
    return path


@pytest.fixture(scope="session")
def program():
    """Runs the letterruns program on bytes: (stdout, stderr)."""
    path = _tool("LETTERRUNS_PROGRAM")

    def run(data):
        result = subprocess.run([path], input=data, capture_output=True, check=True)
        return result.stdout, result.stderr

    return run


@pytest.fixture(scope="session")
def seeded_input():
    """The differential test's generator: seeded_input(family, seed, size) -> bytes."""
    path = _tool("LETTERRUNS_CORPUS_GEN")

    def make(family, seed, size):
        return subprocess.run(
            [path, family, str(seed), str(size)], capture_output=True, check=True
        ).stdout

    return make


@pytest.fixture(scope="session")
def model_offsets(tmp_path_factory):
    """The step-by-step model's offset of each line of bytes: a list of ints."""
    path = _tool("LETTERRUNS_MODEL")
    offsets_file = tmp_path_factory.mktemp("model") / "offsets"

    def run(data):
        subprocess.run([path, str(offsets_file)], input=data, capture_output=True, check=True)
        return [int(line) for line in offsets_file.read_text().split()]

    return run


@pytest.fixture(scope="session")
def wide_model():
    """The wide model's runs of bytes: a list of (offset, str), offsets counted from `offset`;
    with `raw`, its output as it prints it, a line "offset\ttext" a run."""
    path = _tool("LETTERRUNS_WIDE_MODEL")

    def run(data, offset=0, raw=False):
        out = subprocess.run([path], input=data, capture_output=True, check=True).stdout
        if raw:
            return out
        runs = []
        for line in out.split(b"\n")[:-1]:
            at, text = line.split(b"\t", 1)
            runs.append((int(at) + offset, text.decode("latin-1")))
        return runs

    return run


def pytest_sessionstart(session):
    """Orphans of the tests' processes (a killed server's workers, a stopped command's
    children) become this process's children, where the session's end finds them."""
    session.config.stash[_REAPING] = bool(
        psutil and sys.platform.startswith("linux")
        and ctypes.CDLL(None, use_errno=True).prctl(
            PR_SET_CHILD_SUBREAPER, *map(ctypes.c_ulong, (1, 0, 0, 0))) == 0)


def _running_descendants():
    """This process's descendants but for those that have exited; its own zombies reaped."""
    running = []
    for process in psutil.Process().children(recursive=True):
        try:
            if process.status() != psutil.STATUS_ZOMBIE:
                running.append(process)
            elif process.ppid() == os.getpid():
                os.waitpid(process.pid, os.WNOHANG)
        except (psutil.NoSuchProcess, ChildProcessError):
            pass
    return running


def _running_after(seconds):
    """This process's descendants still running after up to `seconds`."""
    deadline = time.monotonic() + seconds
    while (running := _running_descendants()) and time.monotonic() < deadline:
        time.sleep(0.05)
    return running


def _described(process):
    try:
        return f"{process.pid}: {' '.join(process.cmdline()).strip() or process.name()}"
    except psutil.NoSuchProcess:
        return f"{process.pid}: (ended meanwhile)"


def pytest_sessionfinish(session):
    """Fails the session if a process the tests started outlives its bounded wait, and names
    each; then kills them, so that they do not outlive the run."""
    if not session.config.stash.get(_REAPING, False):
        return
    # multiprocessing's resource tracker, if a test started a cluster in this process, ends
    # as it is asked to: its pipe closed.
    tracker = sys.modules.get("multiprocessing.resource_tracker")
    if tracker is not None:
        tracker._resource_tracker._stop()
    left = _running_after(WAIT)
    if not left:
        return
    lines = [f"processes the tests started, still running after {WAIT} s (now killed):",
             *map(_described, left)]
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter:
        reporter.write_line("")  # past the progress line
        for line in lines:
            reporter.write_line(line, red=True)
    else:
        print(*lines, sep="\n", file=sys.stderr)
    if session.exitstatus == pytest.ExitCode.OK:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
    for process in left:
        with contextlib.suppress(psutil.NoSuchProcess):
            process.kill()
    _running_after(WAIT)  # reaped as they come back here
