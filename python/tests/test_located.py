"""Where each run is, from Python; the offsets' own memory; runs as str; the errors a new user
meets; the types."""

import array
import ast
import collections.abc
import doctest
import gc
import inspect
import io
import mmap
import pathlib
import pickle
import random
import subprocess
import sys

import pytest

import letterruns
from conftest import blocks_of_pieces, cases, in_threads, traced_peak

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
    assert isinstance(offsets, letterruns.Offsets) and offsets.tolist() == expected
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
    "call,name",
    [
        (lambda: letterruns.Scanner(-511), r"Scanner\(\)"),
        (lambda: letterruns.scan_part(-511, b"abcd"), r"scan_part\(\)"),
        (lambda: letterruns.count_part(-1, b"abcd"), r"count_part\(\)"),
        (lambda: letterruns.locate(b"abcd", -511), r"locate\(\)"),
        (lambda: letterruns.Scanner(-(1 << 70)), r"Scanner\(\)"),
        (lambda: letterruns.wide_locate(b"", -1), r"wide_locate\(\)"),
        (lambda: letterruns.WideScanner(-1), r"WideScanner\(\)"),
        (lambda: letterruns.wide_runs(b"data", offset=-1), r"wide_runs\(\)"),
    ],
)
def test_a_negative_offset_is_a_value_error_that_says_so(call, name):
    # Only what is wrong: a wide offset need not be a multiple of 511, and neither says so.
    with pytest.raises(ValueError, match=f"^{name}: offset must not be negative \\(it is -") as error:
        call()
    assert "multiple" not in str(error.value)


# The last multiple of 511 below 2**64, 2**64 - 2, has no whole chunk below 2**64; the chunk
# before it does, and the two bytes after that chunk are the last input offsets.
LAST_CHUNK = (2**64 - 1) // 511 * 511


# A scanner or a part cannot start there; input that would pass the last offset is refused as
# it comes.
NO_START = r": offset must be at most 2\^64 - 513, the last multiple of 511 with a whole chunk"
PASSES = r": the input's offsets, counted from offset, would pass 2\^64 - 1$"


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: letterruns.Scanner(LAST_CHUNK), r"^Scanner\(\)" + NO_START),
        (lambda: letterruns.scan_part(LAST_CHUNK, b""), r"^scan_part\(\)" + NO_START),
        (lambda: letterruns.count_part(LAST_CHUNK, b"abcd"), r"^count_part\(\)" + NO_START),
        (lambda: letterruns.locate(b"abcd", LAST_CHUNK), r"^locate\(\)" + NO_START),
        (lambda: letterruns.runs(b"abcd", LAST_CHUNK), r"^runs\(\)" + NO_START),
        (lambda: letterruns.Scanner(LAST_CHUNK - 511).feed(b"a" * 514),
         r"^Scanner\.feed\(\)" + PASSES),
        (lambda: letterruns.Scanner(LAST_CHUNK - 511).locate(b"a" * 514),
         r"^Scanner\.locate\(\)" + PASSES),
        (lambda: letterruns.scan_part(LAST_CHUNK - 511, b"a" * 514), r"^scan_part\(\)" + PASSES),
        (lambda: letterruns.wide_locate(b"a\0" * 10, 2**64 - 4), r"^wide_locate\(\)" + PASSES),
        (lambda: letterruns.WideScanner(2**64 - 1).locate(b"a\0" * 10),
         r"^WideScanner\.locate\(\)" + PASSES),
        (lambda: list(letterruns.wide_runs(b"a\0" * 10, 2**64 - 19)), r"^wide_runs\(\)" + PASSES),
    ],
)
def test_offsets_past_2_to_the_64_are_a_value_error(call, message):
    with pytest.raises(ValueError, match=message):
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


STRIDED = memoryview(b"abcdefgh")[::2]


def closed(file):
    """A file object, closed; a path opened first."""
    if isinstance(file, pathlib.Path):
        file = open(file, "rb")
    file.close()
    return file


# Each wrong call raises at the call itself, before anything is iterated, and names what is
# accepted; those of the compiled calls and of offsets name the call and the argument.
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
    (lambda path: letterruns.locate_stream(path, offset=5), ValueError,
     r"^locate_stream\(\): offset must be a multiple of 511 \(CHUNK_SIZE\) \(it is 5\)$"),
    (lambda path: letterruns.runs(path, offset=-511), ValueError,
     r"^runs\(\): offset must not be negative"),
    (lambda path: letterruns.runs(b"data", offset="0"), TypeError,
     r"^runs\(\): offset must be an int, not 'str'$"),
    (lambda path: letterruns.scan_stream(path.parent / "missing"), FileNotFoundError, "missing"),
    (lambda path: letterruns.runs(b"data", encoding="no-such-encoding"), LookupError,
     "no-such-encoding"),
    (lambda path: letterruns.runs(b"data", encoding=8), TypeError,
     "encoding must be a str or None, not int"),
    (lambda path: letterruns.runs(b"data", errors=None), TypeError, "errors must be a str"),
    (lambda path: letterruns.Scanner("511"), TypeError, r"^Scanner\(\): offset must be an int"),
    (lambda path: letterruns.locate(b"abcd", 5), ValueError,
     r"^locate\(\): offset must be a multiple of 511"),
    (lambda path: letterruns.wide_runs(None), TypeError,
     r"wide_runs\(\) reads a bytes-like object .* a path or a binary file object .* not NoneType"),
    (lambda path: letterruns.wide_runs(path, buffer_size=None), TypeError,
     "buffer_size must be an int, not NoneType"),
    (lambda path: letterruns.wide_runs(b"data", buffer_size=0), ValueError,
     "buffer_size must be at least 1"),
    (lambda path: letterruns.wide_runs(path, offset=-1), ValueError,
     r"^wide_runs\(\): offset must not be negative \(it is -1\)$"),
    (lambda path: letterruns.wide_runs(b"data", offset=1 << 64), ValueError,
     r"^wide_runs\(\): offset must be below 2\*\*64"),
    (lambda path: letterruns.wide_runs(io.BytesIO(b"data"), offset="0"), TypeError,
     r"^wide_runs\(\): offset must be an int"),
    (lambda path: letterruns.wide_runs(path.parent / "missing"), FileNotFoundError, "missing"),
    (lambda path: letterruns.WideScanner(1.5), TypeError,
     r"^WideScanner\(\): offset must be an int, not 'float'$"),
    # A strided buffer, refused by the call it was given to.
    (lambda path: letterruns.runs(STRIDED), ValueError,
     r"^runs\(\): source must be a contiguous buffer; copy it first, e\.g\. bytes\(source\)$"),
    (lambda path: letterruns.wide_runs(STRIDED), ValueError,
     r"^wide_runs\(\): source must be a contiguous buffer"),
    (lambda path: letterruns.locate(STRIDED), ValueError,
     r"^locate\(\): data must be a contiguous buffer; copy it first, e\.g\. bytes\(data\)$"),
    (lambda path: letterruns.WideScanner().locate(STRIDED), ValueError,
     r"^WideScanner\.locate\(\): data must be a contiguous buffer"),
    (lambda path: letterruns.Scanner().count(None), TypeError,
     r"^Scanner\.count\(\): data must be a bytes-like object .* not 'NoneType'$"),
    # A closed file, as Python's own I/O refuses one.
    (lambda path: letterruns.runs(closed(path)), ValueError, r"^runs\(\): source is a closed file$"),
    (lambda path: letterruns.wide_runs(closed(io.BytesIO())), ValueError,
     r"^wide_runs\(\): source is a closed file$"),
    (lambda path: letterruns.scan_stream(closed(path)), ValueError,
     r"^scan_stream\(\): source is a closed file$"),
    (lambda path: letterruns.locate_stream(closed(path)), ValueError,
     r"^locate_stream\(\): source is a closed file$"),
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


def test_located_results_larger_than_the_working_buffers(program, model_offsets, seeded_input):
    # Sparse, then dense: the output so far foretells too little, and both results, written
    # straight into past their first block, must grow again and again; over 16 MiB of offsets.
    # A view of each result is held while the next calls run and after the result is gone.
    data = b"".join([seeded_input("random_bytes", 5, 6 << 20), seeded_input("text", 6, 24 << 20),
                     seeded_input("letters_only", 7, 4 << 20)])
    out, _ = program(data)
    expected = model_offsets(data)
    assert len(expected) * 8 > 16 << 20  # two stretches of offsets
    lines, offsets = letterruns.locate(data, 511 * 8_405_025)
    whole_view = memoryview(offsets)
    scanner = letterruns.Scanner()
    blocks, views = [], []
    for first in range(0, len(data), 9 << 20):
        blocks.append(scanner.locate(memoryview(data)[first:first + (9 << 20)]))
        views.append(memoryview(blocks[-1][1]))
    blocks.append(scanner.locate_end())
    assert lines == out
    assert offsets.tolist() == [511 * 8_405_025 + offset for offset in expected]
    assert b"".join(block[0] for block in blocks) == out
    assert [offset for block in blocks for offset in block[1]] == expected
    del offsets, blocks
    gc.collect()
    letterruns.locate(data)  # memory freed too soon would be taken again now
    assert whole_view.tolist() == [511 * 8_405_025 + offset for offset in expected]
    assert [offset for view in views for offset in view.tolist()] == expected[: sum(map(len, views))]


def test_offsets_are_a_read_only_sequence_and_a_buffer():
    data = b"Hello, World! " * 1000
    lines, offsets = letterruns.locate(data)
    expected = [k * 14 + part for k in range(1000) for part in (0, 7)]
    assert len(offsets) == 2000 and list(offsets) == offsets.tolist() == expected
    assert (offsets[0], offsets[1], offsets[-1], offsets[-2000]) == (0, 7, 13993, 0)
    assert offsets[10:20:3].tolist() == expected[10:20:3] and offsets[::-1].tolist() == expected[::-1]
    assert list(reversed(offsets)) == expected[::-1]
    assert (7 in offsets, 8 in offsets, -1 in offsets, 2**64 in offsets, "7" in offsets) == (
        True, False, False, False, False)
    assert (offsets.count(7), offsets.count(7.0), offsets.index(21), offsets.index(21, 3, 4)) == (
        1, 1, 3, 3)
    assert isinstance(offsets, collections.abc.Sequence)
    with pytest.raises(ValueError, match="is not in the offsets"):
        offsets.index(21, 4)
    with pytest.raises(IndexError):
        offsets[2000]
    with pytest.raises(TypeError, match="indices must be integers or slices, not str"):
        offsets["0"]
    # Equal to Offsets and array('Q') of the same ints, not to another kind of sequence.
    assert offsets == array.array("Q", expected) == letterruns.Offsets(expected)
    assert offsets != array.array("Q", expected[1:]) and offsets != expected
    assert pickle.loads(pickle.dumps(offsets)) == offsets
    assert repr(letterruns.Offsets([3, 2**64 - 1])) == "Offsets([3, 18446744073709551615])"
    with pytest.raises(TypeError, match="unhashable"):
        hash(offsets)

    view = memoryview(offsets)
    assert (view.format, view.itemsize, view.ndim, view.shape, view.readonly) == (
        "Q", 8, 1, (2000,), True)
    assert view.tobytes() == array.array("Q", expected).tobytes()  # native byte order
    assert array.array("Q", offsets) == array.array("Q", expected)
    with pytest.raises(TypeError, match="read-only"):
        view[0] = 1
    with pytest.raises(ValueError, match="lines must be a writable"):
        letterruns.Scanner().stream(b"", offsets)
    empty = letterruns.locate(b"")[1]
    assert (len(empty), empty.tolist(), memoryview(empty).tobytes()) == (0, [], b"")


def test_numpy_reads_the_offsets_where_they_are():
    numpy = pytest.importorskip("numpy")
    offsets = letterruns.locate(b"Hello, World! " * 1000)[1]
    values = numpy.frombuffer(offsets, dtype=numpy.uint64)
    assert values.tolist() == offsets.tolist() and not values.flags.writeable
    assert values.ctypes.data == numpy.frombuffer(offsets, dtype=numpy.uint64).ctypes.data
    del offsets
    gc.collect()
    letterruns.locate(b"x" * 100_000)
    assert values[:3].tolist() == [0, 7, 14] and int(values[-1]) == 13993


# Python code that replaces the array module, which the offsets once came from; then reads a
# result that outgrows every first capacity, through a view, after its result is gone.
REPLACED_ARRAY = """
import array, gc, sys
import letterruns
letterruns.locate(b"abcd")
{replace}
view = memoryview(letterruns.locate(sys.stdin.buffer.read())[1])
gc.collect()
print(view.tolist())
"""


@pytest.mark.parametrize("replace", [
    "array.array = lambda t: []",
    "sys.modules['array'] = type(sys)('array'); sys.modules['array'].array = lambda t: []",
    "sys.modules['array'] = None",
])
def test_offsets_owe_nothing_to_the_array_module(model_offsets, replace):
    data = b"abcd efgh " * 1_000_000
    result = subprocess.run([sys.executable, "-c", REPLACED_ARRAY.format(replace=replace)],
                            input=data, capture_output=True, timeout=120)
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == f"{model_offsets(data)}\n".encode()


def test_threads_at_once_each_with_its_own_offsets(program, model_offsets, seeded_input):
    # 8 threads locating at once, each holding a view of its result as the others run.
    data = [seeded_input("text", 200 + index, 1_000_000 + index) for index in range(8)]

    def work(index):
        lines, offsets = letterruns.locate(data[index], 511 * index)
        return lines, memoryview(offsets)

    results = in_threads(work, 8)
    for index, (lines, view) in enumerate(results):
        assert lines == program(data[index])[0]
        assert view.tolist() == [511 * index + offset for offset in model_offsets(data[index])]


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
    for class_name in ("Offsets", "Scanner", "WideScanner"):
        stubbed_class = next(
            node for node in module_stub.body
            if isinstance(node, ast.ClassDef) and node.name == class_name
        )
        methods = {node.name for node in stubbed_class.body if isinstance(node, ast.FunctionDef)
                   and not node.name.startswith("_")}
        public = {name for name in dir(getattr(letterruns, class_name)) if not name.startswith("_")}
        assert public == methods, class_name
    module_functions = {
        node.name for node in module_stub.body if isinstance(node, ast.FunctionDef)
    }
    compiled = {
        name for name in dir(letterruns._letterruns)
        if callable(getattr(letterruns._letterruns, name)) and not name.startswith("_")
    }
    assert compiled - {"Offsets", "Scanner", "WideScanner"} == module_functions
