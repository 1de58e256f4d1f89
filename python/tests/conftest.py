"""Shared fixtures: the program to compare with, and the differential test's seeded inputs."""

import os
import subprocess

import pytest

FAMILIES = ["random_bytes", "text", "letters_only", "separators_only", "border_runs"]


def cases(sizes, first_seed=0):
    """(family, seed, size) for each size, the families in turn, each case its own seed."""
    return [
        (FAMILIES[index % len(FAMILIES)], first_seed + index, size)
        for index, size in enumerate(sizes)
    ]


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
