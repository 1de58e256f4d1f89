"""Where each run is, from Python; runs as str; the errors a new user meets; the types."""

import ast
import doctest
import inspect
import io
import mmap
import pathlib
import random

import pytest

import letterruns
from conftest import blocks_of_pieces, cases, traced_peak

SIZES = [0, 5, 511, 19 * 511 + 3, 100_000, 1_048_577, 3_000_001]
PACKAGE = pathlib.Path(letterruns.__file__).parent


@pytest.mark.parametrize("family,seed,size", cases(SIZES, first_seed=100))
def test_offsets_are_the_models_and_point_at_each_run(
    program, model_offsets, seeded_input, family, seed, size
):
    data = seeded_input(family, seed, size)
    out, _ = program(data)
    expected = model_offsets(data)
    lines, offsets = letterruns.locate(data)
    assert lines == out
    assert offsets.typecode == "Q" and offsets.tolist() == expected
    # The input's bytes at each offset are the run as written.
    for offset, run in zip(offsets, lines.split(b"\n")):
        assert data[offset : offset + len(run)] == run

    # A scanner from a part's offset, fed in odd pieces.
    start = 511 * 8_405_025  # past 2**32
    pieces = random.Random(seed)
    scanner = letterruns.Scanner(start)
    blocks = blocks_of_pieces(scanner.locate, scanner.locate_end, memoryview(data),
                              lambda: pieces.randint(1, 3000 if pieces.random() < 0.5 else 300_000))
    assert b"".join(block[0] for block in blocks) == out
    assert [offset for block in blocks for offset in block[1]] == [
        start + offset for offset in expected
    ]

    # The pairs, over the buffer and over a file read through a small buffer.
    pairs = list(zip(expected, out.split(b"\n")))
    assert list(letterruns.runs(data)) == pairs
    assert list(letterruns.runs(io.BytesIO(data), buffer_size=1000)) == pairs


def test_runs_over_an_mmap_a_path_and_a_file_read_in_blocks(tmp_path, model_offsets, seeded_input):
    data = seeded_input("text", 7, 2_500_003)
    path = tmp_path / "input"
    path.write_bytes(data)
    expected = model_offsets(data)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        assert [offset for offset, _ in letterruns.runs(mapped)] == expected
        assert letterruns.locate(mapped)[1].tolist() == expected
    assert [offset for offset, _ in letterruns.runs(path)] == expected
    with open(path, "rb", buffering=0) as file:
        blocks = list(letterruns.locate_stream(file, buffer_size=4096))
    assert [offset for block in blocks for offset in block[1]] == expected
    assert b"".join(block[0] for block in blocks) == letterruns.extract(data)


def test_runs_as_str_in_the_callers_encoding():
    data = b"caf\xc3\xa9 \xff\xfe\xfd\xfc and na\xefve"
    assert list(letterruns.runs(data, encoding="utf-8", errors="replace")) == [
        (0, "café"),
        (6, "\ufffd" * 4),
        (15, "na\ufffdve"),
    ]
    with pytest.raises(UnicodeDecodeError):
        list(letterruns.runs(data, encoding="utf-8"))
    # latin-1, the default, takes every byte.
    every_byte = bytes(range(256)) * 3
    assert letterruns.extract_text(every_byte) == letterruns.extract(every_byte).decode("latin-1")
    assert letterruns.extract_text(data, "utf-8", "replace") == "café\n\ufffd\ufffd\ufffd\ufffd\nna\ufffdve\n"


@pytest.mark.parametrize(
    "call",
    [
        lambda data: letterruns.locate(data, 511 * 1000),
        lambda data: letterruns.Scanner().locate(data),
        lambda data: (b"",) if sum(1 for _ in letterruns.runs(data)) == 0 else None,
    ],
)
def test_located_memory_follows_the_output(call):
    result, peak = traced_peak(call, bytes(64 << 20))
    assert result[0] == b""
    assert peak < 4 << 20


@pytest.mark.parametrize(
    "call",
    [
        lambda: letterruns.Scanner(-511),
        lambda: letterruns.scan_part(-511, b"abcd"),
        lambda: letterruns.count_part(-1, b"abcd"),
        lambda: letterruns.locate(b"abcd", -511),
        lambda: letterruns.Scanner(-(1 << 70)),
    ],
)
def test_a_negative_offset_is_a_value_error_that_says_so(call):
    with pytest.raises(ValueError, match="must not be negative"):
        call()


# The last multiple of 511 below 2**64, 2**64 - 2, has no whole chunk below 2**64; the chunk
# before it does, and the two bytes after that chunk are the last input offsets.
LAST_CHUNK = (2**64 - 1) // 511 * 511


@pytest.mark.parametrize(
    "call",
    [
        lambda: letterruns.Scanner(LAST_CHUNK),
        lambda: letterruns.scan_part(LAST_CHUNK, b""),
        lambda: letterruns.count_part(LAST_CHUNK, b"abcd"),
        lambda: letterruns.locate(b"abcd", LAST_CHUNK),
        lambda: letterruns.runs(b"abcd", LAST_CHUNK),
        lambda: letterruns.Scanner(LAST_CHUNK - 511).feed(b"a" * 514),
        lambda: letterruns.Scanner(LAST_CHUNK - 511).locate(b"a" * 514),
        lambda: letterruns.scan_part(LAST_CHUNK - 511, b"a" * 514),
        lambda: letterruns.wide_locate(b"a\0" * 10, 2**64 - 4),
        lambda: letterruns.WideScanner(2**64 - 1).locate(b"a\0" * 10),
        lambda: list(letterruns.wide_runs(b"a\0" * 10, 2**64 - 19)),
    ],
)
def test_offsets_past_2_to_the_64_are_a_value_error(call):
    with pytest.raises(ValueError, match=r"would pass 2\^64 - 1"):
        call()


def test_the_input_up_to_2_to_the_64_less_1_is_scanned():
    data = b"a" * 511 + b"zz"
    lines, offsets = letterruns.locate(data, LAST_CHUNK - 511)
    assert lines == b"a" * 54 + b"\n"
    assert offsets.tolist() == [LAST_CHUNK - 54]
    scanner = letterruns.Scanner(LAST_CHUNK - 511)
    assert scanner.locate(data)[0] + scanner.locate_end()[0] == lines
    wide = b"a\0" * 10
    text, wide_offsets = letterruns.wide_locate(wide, 2**64 - len(wide))
    assert (text, wide_offsets.tolist()) == (b"a" * 10 + b"\n", [2**64 - 20])


# Each wrong call raises at the call itself, before anything is iterated, and names what is
# accepted.
WRONG_CALLS = [
    (lambda path: letterruns.runs(None), TypeError,
     r"runs\(\) reads a bytes-like object .* a path or a binary file object .* not NoneType"),
    (lambda path: letterruns.runs(42), TypeError, "bytes-like object"),
    (lambda path: letterruns.runs(path, buffer_size=None), TypeError,
     "buffer_size must be an int, not NoneType"),
    (lambda path: letterruns.runs(b"data", buffer_size=None), TypeError,
     "buffer_size must be an int"),
    (lambda path: letterruns.scan_stream(path, buffer_size=0), ValueError,
     "buffer_size must be at least 1"),
    (lambda path: letterruns.locate_stream(path, buffer_size="1"), TypeError,
     "buffer_size must be an int, not str"),
    (lambda path: letterruns.scan_stream(b"data"), TypeError, "not bytes; for bytes in memory"),
    (lambda path: letterruns.locate_stream(bytearray(b"data")), TypeError, "not bytearray"),
    (lambda path: letterruns.scan_stream(None), TypeError,
     r"a path or a binary file object with readinto\(\), not NoneType"),
    (lambda path: letterruns.locate_stream(path, offset=5), ValueError, "multiple of 511"),
    (lambda path: letterruns.runs(path, offset=-511), ValueError, "must not be negative"),
    (lambda path: letterruns.runs(b"data", offset="0"), TypeError, "offset must be an int"),
    (lambda path: letterruns.scan_stream(path.parent / "missing"), FileNotFoundError, "missing"),
    (lambda path: letterruns.runs(b"data", encoding="no-such-encoding"), LookupError,
     "no-such-encoding"),
    (lambda path: letterruns.runs(b"data", encoding=8), TypeError,
     "encoding must be a str or None, not int"),
    (lambda path: letterruns.runs(b"data", errors=None), TypeError, "errors must be a str"),
    (lambda path: letterruns.Scanner("511"), TypeError, "offset must be an int"),
    (lambda path: letterruns.locate(b"abcd", 5), ValueError, "multiple of 511"),
    (lambda path: letterruns.wide_runs(None), TypeError,
     r"wide_runs\(\) reads a bytes-like object .* a path or a binary file object .* not NoneType"),
    (lambda path: letterruns.wide_runs(path, buffer_size=None), TypeError,
     "buffer_size must be an int, not NoneType"),
    (lambda path: letterruns.wide_runs(b"data", buffer_size=0), ValueError,
     "buffer_size must be at least 1"),
    (lambda path: letterruns.wide_runs(path, offset=-1), ValueError, "must not be negative"),
    (lambda path: letterruns.wide_runs(b"data", offset=1 << 64), ValueError, "below 2\\*\\*64"),
    (lambda path: letterruns.wide_runs(io.BytesIO(b"data"), offset="0"), TypeError,
     "offset must be an int"),
    (lambda path: letterruns.wide_runs(path.parent / "missing"), FileNotFoundError, "missing"),
    (lambda path: letterruns.WideScanner(1.5), TypeError, "offset must be an int"),
]


@pytest.mark.parametrize("call,error,message", WRONG_CALLS)
def test_wrong_arguments_are_refused_at_the_call(tmp_path, call, error, message):
    path = tmp_path / "input"
    path.write_bytes(b"Hello, World!")
    with pytest.raises(error, match=message):
        call(path)


def test_files_the_wrong_way(tmp_path):
    path = tmp_path / "input"
    path.write_bytes(b"Hello, World!")
    for call in (letterruns.scan_stream, letterruns.locate_stream, letterruns.runs):
        with open(path, encoding="utf-8") as text:
            with pytest.raises(TypeError, match=r"binary mode \('rb'\)"):
                call(text)


def test_runs_before_one_that_does_not_decode_come_first():
    # The bad run lies in the second piece, after a whole piece of good ones.
    good = b"plain words here " * (letterruns.RUNS_PIECE_SIZE // 17 + 100)
    data = good + b"caf\xc3 au lait"
    expected = list(letterruns.runs(good, encoding="utf-8"))
    taken = []
    with pytest.raises(UnicodeDecodeError):
        for pair in letterruns.runs(data, 0, "utf-8"):
            taken.append(pair)
    assert taken == expected
    assert list(letterruns.runs(data, 0, "utf-8", "replace"))[-2:] == [
        (len(good), "caf\ufffd"),
        (len(good) + 8, "lait"),
    ]


@pytest.mark.parametrize("in_place", [True, False])
def test_located_results_larger_than_the_working_buffers(program, model_offsets, seeded_input,
                                                         in_place):
    # Sparse, then dense: the output so far foretells too little, and both results, written
    # straight into past their first block, must grow again and again. Both ways of filling
    # the array: in place (checked to be this Python's way) and through frombytes.
    assert letterruns._letterruns._fill_arrays_in_place() is True
    data = b"".join([seeded_input("random_bytes", 5, 6 << 20), seeded_input("text", 6, 24 << 20),
                     seeded_input("letters_only", 7, 4 << 20)])
    out, _ = program(data)
    expected = model_offsets(data)
    assert len(expected) * 8 > 16 << 20  # two stretches of offsets
    try:
        assert letterruns._letterruns._fill_arrays_in_place(in_place) is in_place
        lines, offsets = letterruns.locate(data, 511 * 8_405_025)
        scanner = letterruns.Scanner()
        blocks = [scanner.locate(memoryview(data)[first:first + (9 << 20)])
                  for first in range(0, len(data), 9 << 20)]
        blocks.append(scanner.locate_end())
    finally:
        letterruns._letterruns._fill_arrays_in_place(True)
    assert lines == out
    assert offsets.typecode == "Q"
    assert offsets.tolist() == [511 * 8_405_025 + offset for offset in expected]
    assert b"".join(block[0] for block in blocks) == out
    assert [offset for block in blocks for offset in block[1]] == expected
    offsets.append(7)  # the array is an ordinary one: it grows and shrinks as any does
    del offsets[: len(expected)]
    assert offsets.tolist() == [7]


def test_every_example_in_the_docstrings_runs():
    for module in (letterruns, letterruns._letterruns):
        failed, tried = doctest.testmod(module, optionflags=doctest.ELLIPSIS)
        assert failed == 0
    assert doctest.testmod(letterruns).attempted > 5


def test_the_stubs_name_what_the_module_has():
    assert (PACKAGE / "py.typed").is_file()
    package_stub = ast.parse((PACKAGE / "__init__.pyi").read_text())
    module_stub = ast.parse((PACKAGE / "_letterruns.pyi").read_text())
    names = {
        alias.asname or alias.name
        for node in ast.walk(package_stub)
        if isinstance(node, ast.ImportFrom)
        for alias in node.names
    }
    functions = {
        node.name: node for node in ast.walk(package_stub) if isinstance(node, ast.FunctionDef)
    }
    assert set(letterruns.__all__) <= names | set(functions)
    # The pure Python functions' parameters, as the stubs give them.
    for name, node in functions.items():
        stubbed = [a.arg for a in node.args.args + node.args.kwonlyargs]
        assert stubbed == list(inspect.signature(getattr(letterruns, name)).parameters), name
    for class_name in ("Scanner", "WideScanner"):
        stubbed_class = next(
            node for node in module_stub.body
            if isinstance(node, ast.ClassDef) and node.name == class_name
        )
        methods = {node.name for node in stubbed_class.body if isinstance(node, ast.FunctionDef)}
        public = {name for name in dir(getattr(letterruns, class_name)) if not name.startswith("_")}
        assert public == methods - {"__init__"}, class_name
    module_functions = {
        node.name for node in module_stub.body if isinstance(node, ast.FunctionDef)
    }
    compiled = {
        name for name in dir(letterruns._letterruns)
        if callable(getattr(letterruns._letterruns, name)) and not name.startswith("_")
    }
    assert compiled - {"Scanner", "WideScanner"} == module_functions
