"""Wide runs (UTF-16LE letters at both alignments) from Python against the model program on
seeded inputs: the bulk form, the iterator over every kind of source and through buffers of
odd sizes, a scanner in random pieces, offsets past 2**32, memory that follows the output."""

import io
import mmap
import random
import re
from array import array

import pytest

import letterruns
from conftest import blocks_of_pieces, in_threads, traced_peak


def wide_input(seed, size):
    """Wide words of 1 to 80 letters at either alignment, stray zeros, narrow text, noise."""
    rng = random.Random(seed)
    parts = []
    length = 0
    while length < size:
        kind = rng.randrange(6)
        if kind < 2:
            letters = rng.randrange(1, 80 if rng.randrange(4) == 0 else 8)
            word = "".join(
                chr(rng.randrange(0x80, 0x100)) if rng.randrange(10) == 0 else rng.choice("aZqW")
                for _ in range(letters)
            )
            part = word.encode("utf-16-le")
        elif kind == 2:
            part = bytes(rng.randrange(1, 4))
        elif kind == 3:
            part = b"Narrow text, 1234"
        else:
            part = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 9)))
        parts.append(part)
        length += len(part)
    return b"".join(parts)[:size]


SIZES = [0, 1, 7, 8, 9, 64, 65, 129, 5_000, 100_001, 1_048_577 + 3]


@pytest.mark.parametrize("seed,size", list(enumerate(SIZES)))
def test_bulk_form_and_iterator_are_the_models(wide_model, seed, size):
    data = wide_input(seed, size)
    expected = wide_model(data)
    text, offsets = letterruns.wide_locate(data)
    assert isinstance(offsets, letterruns.Offsets)
    assert list(zip(offsets, text.decode("latin-1").split("\n"))) == expected
    assert text.count(b"\n") == len(expected)
    assert list(letterruns.wide_runs(data)) == expected
    far = (1 << 32) + 1
    assert list(letterruns.wide_runs(bytearray(data), offset=far)) == wide_model(data, far)


def test_every_source_kind_and_odd_buffer_sizes(wide_model, tmp_path):
    data = wide_input(101, 300_001)
    expected = wide_model(data)
    path = tmp_path / "input"
    path.write_bytes(data)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        assert list(letterruns.wide_runs(mapped)) == expected
    assert list(letterruns.wide_runs(memoryview(data))) == expected
    for buffer_size in (1, 2, 3, 63, 64, 65, 127, 4097):
        assert list(letterruns.wide_runs(str(path), buffer_size=buffer_size)) == expected
    with open(path, "rb") as file:
        assert list(letterruns.wide_runs(file, buffer_size=777)) == expected
    assert list(letterruns.wide_runs(io.BytesIO(data), buffer_size=10_007)) == expected
    assert list(letterruns.wide_runs(path)) == expected


def test_scanner_in_random_pieces_carries_runs_across_them(wide_model):
    rng = random.Random(7)
    data = wide_input(102, 200_000) + ("x" * 70_000).encode("utf-16-le")
    far = (1 << 40) + 3
    scanner = letterruns.WideScanner(far)
    blocks = blocks_of_pieces(scanner.locate, scanner.locate_end, data,
                              lambda: rng.choice((1, 2, 3, rng.randrange(1, 5000), 65_537)))
    text = b"".join(block[0] for block in blocks).decode("latin-1")
    offsets = [offset for block in blocks for offset in block[1]]
    assert list(zip(offsets, text.split("\n"))) == wide_model(data, far)
    # The scanner starts a new input at its offset.
    assert scanner.locate("Next".encode("utf-16-le")) == (b"Next", array("Q", [far]))
    assert scanner.locate_end() == (b"\n", array("Q"))


def test_threads_at_once(wide_model):
    data = wide_input(103, 2_000_000)
    expected = letterruns.wide_locate(data)
    results = in_threads(lambda index: letterruns.wide_locate(data), 4)
    assert all(result == expected for result in results)
    assert list(zip(expected[1], expected[0].decode("latin-1").split("\n"))) == wide_model(data)


FAR = (1 << 33) + 1


@pytest.fixture(scope="module")
def sparse_then_dense(wide_model):
    """Zeros, then dense runs whose text outgrows the working buffer and whose offsets outgrow
    a stretch: (data, the model's text, the model's offsets from FAR)."""
    short_runs = "Wxyz.".encode("utf-16-le") * 1_200_000
    data = bytes(4 << 20) + wide_input(104, 1 << 20) + short_runs
    # Read from the model's lines without a Python object a run: there are over a million.
    out = wide_model(data, raw=True)
    offsets = array("Q", [int(at) + FAR for at in re.findall(rb"(?m)^(\d+)\t", out)])
    text = re.sub(rb"(?m)^\d+\t", b"", out)
    assert len(text) > 4 << 20 and len(offsets) * 8 > 8 << 20
    return data, text, offsets


def test_wide_results_larger_than_the_working_buffers(sparse_then_dense):
    # The output so far foretells too little, and both results, written straight into past
    # their first block, must grow again and again. A view of the whole result outlives it.
    data, expected_text, expected_offsets = sparse_then_dense
    text, offsets = letterruns.wide_locate(data, FAR)
    view = memoryview(offsets)
    scanner = letterruns.WideScanner(FAR)
    blocks = [scanner.locate(memoryview(data)[first : first + (9 << 20)])
              for first in range(0, len(data), 9 << 20)]
    blocks.append(scanner.locate_end())
    assert text == expected_text
    assert offsets == expected_offsets
    assert b"".join(block[0] for block in blocks) == expected_text
    assert array("Q", (offset for block in blocks for offset in block[1])) == expected_offsets
    del offsets, blocks
    letterruns.wide_locate(data)
    assert view == expected_offsets


def test_a_run_longer_than_the_working_buffers_goes_on_across_calls():
    # The second call's text, past the working buffer, continues a run: it has no offset.
    letters = b"x" * (5 << 20)
    run = letters.decode("latin-1").encode("utf-16-le")
    scanner = letterruns.WideScanner(5)
    assert scanner.locate(run) == (letters, array("Q", [5]))
    assert scanner.locate(run) == (letters, array("Q"))
    assert scanner.locate_end() == (b"\n", array("Q"))


@pytest.mark.parametrize(
    "call",
    [
        lambda data: letterruns.wide_locate(data, 1 << 33),
        lambda data: letterruns.WideScanner().locate(data),
        lambda data: (b"",) if sum(1 for _ in letterruns.wide_runs(data)) == 0 else None,
    ],
)
def test_wide_memory_follows_the_output(call):
    # 64 MiB of narrow letters and zeros, no wide letter: no call may hold the input's size.
    data = b"ab\x00\x00" * (16 << 20)
    result, peak = traced_peak(call, data)
    assert result[0] == b""
    assert peak < 4 << 20


def test_wide_errors(tmp_path):
    path = tmp_path / "input"
    path.write_bytes(b"W\x00i\x00n\x00d\x00")
    with open(path, encoding="utf-8") as text:
        with pytest.raises(TypeError, match=r"binary mode \('rb'\)"):
            list(letterruns.wide_runs(text))
    with pytest.raises(TypeError, match="bytes-like object"):
        list(letterruns.wide_runs(42))
    with pytest.raises(TypeError, match="bytes-like object"):
        letterruns.wide_locate("text")
    with pytest.raises(ValueError, match=r"^wide_locate\(\): offset must be below 2\*\*64"):
        letterruns.wide_locate(b"", 1 << 64)
    with pytest.raises(ValueError, match="buffer_size"):
        list(letterruns.wide_runs(path, buffer_size=0))
