"""Shared fixtures and helpers: the program and the models to compare with, the differential
test's seeded inputs, calls run on threads at once, and a call's peak of memory."""

import os
import subprocess
import threading
import tracemalloc

import pytest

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
