"""The package's types: mypy --strict over its modules and type stubs, and stubtest of the
stubs against the module as built. Skipped where mypy is missing (Debian package mypy)."""

import pathlib
import subprocess
import sys

import pytest

import letterruns

pytest.importorskip("mypy", reason="no mypy (Debian package mypy)")

PACKAGE = pathlib.Path(letterruns.__file__).parent
ALLOWLIST = pathlib.Path(__file__).with_name("stubtest_allowlist.txt")
# Third-party packages without stubs are taken as they come.
CONFIG = """\
[mypy]
ignore_missing_imports = True
"""


@pytest.fixture(scope="module")
def mypy_config(tmp_path_factory):
    folder = tmp_path_factory.mktemp("mypy")
    config = folder / "mypy.ini"
    config.write_text(CONFIG.replace("[mypy]\n", f"[mypy]\ncache_dir = {folder / 'cache'}\n"))
    return config


def run_mypy(arguments):
    result = subprocess.run(
        [sys.executable, "-m", *arguments], cwd=PACKAGE.parent, capture_output=True, text=True
    )
    return result.returncode, result.stdout + result.stderr


@pytest.mark.parametrize(
    "arguments",
    [
        ["mypy", "--strict", "-p", "letterruns"],
        ["mypy.stubtest", "--allowlist", str(ALLOWLIST), "letterruns"],
    ],
    ids=["mypy --strict", "stubtest"],
)
def test_the_package_and_its_stubs_type_check(mypy_config, arguments):
    status, output = run_mypy([arguments[0], "--config-file" if arguments[0] == "mypy"
                               else "--mypy-config-file", str(mypy_config), *arguments[1:]])
    assert status == 0, output


def test_the_stubs_take_what_the_calls_take(tmp_path, mypy_config):
    # Calls as a user writes them, checked against the stubs; then run.
    program = tmp_path / "calls.py"
    program.write_text(
        """\
import io
import mmap

import letterruns

data = b"caf\\xc3\\xa9 au lait"
text_pairs: list[tuple[int, str]] = list(letterruns.runs(data, 0, "utf-8"))
keyword_pairs: list[tuple[int, str]] = list(letterruns.runs(data, encoding="utf-8"))
byte_pairs: list[tuple[int, bytes]] = list(letterruns.runs(bytearray(data)))
file_pairs: list[tuple[int, bytes]] = list(letterruns.runs(io.BytesIO(data), buffer_size=64))
lines, offsets = letterruns.locate(memoryview(data), 0)
first: int = offsets[0]
blocks = [block for block in letterruns.scan_stream(io.BytesIO(data))]
print(text_pairs, keyword_pairs, byte_pairs, file_pairs, lines, first, blocks)
"""
    )
    status, output = run_mypy(["mypy", "--strict", "--config-file", str(mypy_config),
                               str(program)])
    assert status == 0, output
    result = subprocess.run([sys.executable, str(program)], capture_output=True, text=True,
                            check=True)
    assert "(0, 'café'), (9, 'lait')" in result.stdout
