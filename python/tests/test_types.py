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
        # The allowlist's patterns cover what the Dask package may import, used or not.
        ["mypy.stubtest", "--allowlist", str(ALLOWLIST), "--ignore-unused-allowlist",
         "letterruns"],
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
wide = "Wide text".encode("utf-16-le")
wide_pairs: list[tuple[int, str]] = list(letterruns.wide_runs(io.BytesIO(wide), 2, 64))
wide_text, wide_offsets = letterruns.wide_locate(bytearray(wide), 1 << 40)
wide_first: int = wide_offsets[0]
scanner = letterruns.WideScanner(3)
wide_blocks: list[tuple[bytes, object]] = [scanner.locate(wide[:8]), scanner.locate_end()]
print(text_pairs, keyword_pairs, byte_pairs, file_pairs, lines, first, blocks)
print(wide_pairs, wide_text, wide_first, [block[0] for block in wide_blocks])
"""
    )
    status, output = run_mypy(["mypy", "--strict", "--config-file", str(mypy_config),
                               str(program)])
    assert status == 0, output
    result = subprocess.run([sys.executable, str(program)], capture_output=True, text=True,
                            check=True)
    printed = result.stdout.splitlines()
    assert "(0, 'café'), (9, 'lait')" in printed[0]
    assert printed[1] == f"[(2, 'Wide'), (12, 'text')] b'Wide\\ntext\\n' {1 << 40} [b'Wide', b'\\n']"
