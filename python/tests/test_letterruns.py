"""The Python module against the program, byte for byte, on seeded inputs."""

import io
import mmap
import random

import pytest

import letterruns
from conftest import blocks_of_pieces, cases, in_threads, traced_peak

SIZES = [0, 3, 4, 133, 511, 512, 19 * 511, 38 * 511 + 7, 100_000, 1_048_577]


@pytest.mark.parametrize("family,seed,size", cases(SIZES))
def test_every_call_writes_what_the_program_writes(program, seeded_input, family, seed, size):
    data = seeded_input(family, seed, size)
    out, err = program(data)
    assert letterruns.extract(data) == out

    pieces = random.Random(seed)
    scanner = letterruns.Scanner()
    blocks = blocks_of_pieces(scanner.feed, scanner.finish, memoryview(data),
                              lambda: pieces.randint(1, 3000 if pieces.random() < 0.5 else 200_000))
    assert b"".join(block[0] for block in blocks) == out
    assert b"".join(block[1] for block in blocks) == err

    parts, offset = [], 0
    while True:
        step = 511 * pieces.randint(0, 40)
        parts.append(letterruns.scan_part(offset, data[offset : offset + step]))
        offset += step
        if offset >= len(data):
            break
    assert b"".join(p[0] for p in parts) == out
    assert b"".join(p[1] for p in parts) == err


@pytest.mark.parametrize("family,seed,size", cases(SIZES))
def test_counts_are_the_sizes_of_the_output(program, seeded_input, family, seed, size):
    data = seeded_input(family, seed, size)
    out, err = program(data)
    assert letterruns.count_part(0, data) == (len(out), len(err))
    pieces = random.Random(seed)
    scanner = letterruns.Scanner()
    lines = progress = offset = 0
    while offset < len(data):
        step = pieces.randint(1, 3000 if pieces.random() < 0.5 else 200_000)
        got = scanner.count(memoryview(data)[offset : offset + step])
        lines, progress, offset = lines + got[0], progress + got[1], offset + step
    got = scanner.count_end()
    assert (lines + got[0], progress + got[1]) == (len(out), len(err))
    assert scanner.total == len(data) % (1 << 32)
    cut = 511 * (len(data) // 1022)
    assert letterruns.count_part(cut, data[cut:]) == tuple(map(len, letterruns.scan_part(cut, data[cut:])))


def test_outputs_larger_than_the_working_buffers(program, seeded_input):
    # Sparse, then dense: the output so far foretells too little, and the result, scanned
    # straight into past its first block, must grow again and again.
    data = b"".join([seeded_input("random_bytes", 1, 6 << 20), seeded_input("text", 2, 20 << 20),
                     seeded_input("letters_only", 3, 12 << 20)])
    out, err = program(data)
    assert len(out) > 16 << 20  # four working buffers, two stretches
    assert letterruns.extract(data) == out
    assert letterruns.scan_part(0, data) == (out, err)
    scanner = letterruns.Scanner()
    pieces = [scanner.feed(memoryview(data)[offset:offset + (13 << 20)])
              for offset in range(0, len(data), 13 << 20)]
    pieces.append(scanner.finish())
    assert b"".join(p[0] for p in pieces) == out
    assert b"".join(p[1] for p in pieces) == err


def test_any_buffer_is_read_in_place(tmp_path, program, seeded_input):
    data = seeded_input("text", 9, 300_000)
    out, _ = program(data)
    path = tmp_path / "input"
    path.write_bytes(data)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        assert letterruns.extract(mapped) == out
    assert letterruns.extract(bytearray(data)) == out
    assert letterruns.extract(memoryview(data)[1000:]) == program(data[1000:])[0]


def test_scans_run_in_threads_at_once(program, seeded_input):
    # The GIL is released while scanning; results stay each call's own.
    inputs = [seeded_input("random_bytes", seed, 2_000_000) for seed in range(4)]
    expected = [program(data)[0] for data in inputs]
    assert in_threads(lambda index: letterruns.extract(inputs[index]), len(inputs)) == expected


def test_one_scanner_shared_by_threads_keeps_its_chunks_whole(program, seeded_input):
    # Pieces fed from several threads at once, each a whole number of chunks: whatever their
    # order, each chunk is scanned whole, so the lines are those of the pieces in that order.
    data = seeded_input("letters_only", 4, 511 * 400)
    pieces = [data[i : i + 511 * 10] for i in range(0, len(data), 511 * 10)]
    scanner = letterruns.Scanner()
    results = in_threads(lambda index: scanner.feed(pieces[index])[0], len(pieces))
    assert scanner.finish() == (b"", b"")
    assert scanner.total == len(data)
    for index, piece in enumerate(pieces):
        assert results[index] == letterruns.extract(piece)


@pytest.mark.parametrize(
    "call",
    [
        lambda: letterruns.extract("text"),
        lambda: letterruns.extract(12),
        lambda: letterruns.Scanner().feed(None),
        lambda: letterruns.scan_part(0, ["a"]),
    ],
)
def test_objects_without_bytes_give_type_error(call):
    with pytest.raises(TypeError, match="bytes-like object"):
        call()


def test_bad_values_give_value_error():
    with pytest.raises(ValueError, match="multiple of 511"):
        letterruns.scan_part(512, b"abcd")
    with pytest.raises(ValueError, match="multiple of 511"):
        letterruns.count_part(512, b"abcd")
    strided = memoryview(b"abcdefgh")[::2]
    with pytest.raises(ValueError, match="contiguous"):
        letterruns.extract(strided)


def test_module_facts():
    assert letterruns.CHUNK_SIZE == 511
    kernel = letterruns.kernel()
    assert kernel in {"scalar", "swar", "neon", "simd128", "sse2", "avx2", "avx512bw", "avx512vbmi2"}
    # The wide runs' kernel: the scan kernel's own masks where it has them.
    wide_kernels = {"avx2": "avx2", "avx512bw": "avx512bw", "avx512vbmi2": "avx512bw",
                    "simd128": "simd128"}
    assert letterruns.wide_kernel() == wide_kernels.get(kernel, "scalar")
    assert letterruns.__version__.count(".") == 2
    scanner = letterruns.Scanner()
    scanner.feed(b"x" * 1000)
    assert scanner.total == 511


def test_closed_and_released_buffers_say_so(tmp_path):
    path = tmp_path / "input"
    path.write_bytes(b"abcd" * 1000)
    with open(path, "rb") as file:
        mapped = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
    mapped.close()
    with pytest.raises(ValueError, match="closed"):
        letterruns.extract(mapped)
    view = memoryview(b"abcd")
    view.release()
    with pytest.raises(ValueError, match="released"):
        letterruns.scan_part(0, view)


@pytest.mark.parametrize(
    "call",
    [
        lambda data: letterruns.extract(data),
        lambda data: letterruns.scan_part(511 * 1000, data),
        lambda data: letterruns.Scanner().feed(data),
        lambda data: (b"",) if letterruns.count_part(0, data)[0] == 0 else None,
    ],
)
def test_memory_follows_the_output_not_the_input(call):
    # 64 MiB without a letter: no lines and 90 KiB of progress lines, so no call may hold
    # memory of the input's size.
    result, peak = traced_peak(call, bytes(64 << 20))
    assert (result if isinstance(result, bytes) else result[0]) == b""
    assert peak < 4 << 20


def test_a_part_read_in_pieces_from_its_offset(program, seeded_input):
    data = seeded_input("text", 21, 511 * 3000 + 77)
    out, err = program(data)
    cut = 511 * 1234
    head = letterruns.scan_part(0, data[:cut])
    scanner = letterruns.Scanner(offset=cut)
    tail = [scanner.feed(data[cut : cut + 100_000]), scanner.feed(data[cut + 100_000 :])]
    tail.append(scanner.finish())
    assert head[0] + b"".join(t[0] for t in tail) == out
    assert head[1] + b"".join(t[1] for t in tail) == err
    with pytest.raises(ValueError, match="multiple of 511"):
        letterruns.Scanner(offset=1)


@pytest.mark.parametrize("buffer_size", [1, 511, 4096, 1 << 20])
def test_scan_stream_reads_through_one_buffer(tmp_path, program, seeded_input, buffer_size):
    data = seeded_input("border_runs", buffer_size, 2_000_003)
    out, err = program(data)
    path = tmp_path / "input"
    path.write_bytes(data)
    blocks = list(letterruns.scan_stream(path, buffer_size))
    assert b"".join(b[0] for b in blocks) == out
    assert b"".join(b[1] for b in blocks) == err
    # A file object, unbuffered: a read may stop short anywhere.
    with open(path, "rb", buffering=0) as file:
        blocks = list(letterruns.scan_stream(file, buffer_size))
    assert b"".join(b[0] for b in blocks) == out
    assert list(letterruns.scan_stream(io.BytesIO(b""))) == []


@pytest.mark.parametrize("lines_room,progress", [(letterruns.STREAM_LINES_ROOM, True), (70_000, True), (5000, False)])
def test_stream_into_reused_buffers(program, seeded_input, lines_room, progress):
    data = seeded_input("border_runs", lines_room, 700_001)
    out, err = program(data)
    lines = bytearray(lines_room)
    log = bytearray(letterruns.STREAM_PROGRESS_ROOM) if progress else None
    scanner = letterruns.Scanner()
    got_lines, got_progress = [], []
    pieces = random.Random(lines_room)
    offset = 0
    while offset < len(data):
        piece = memoryview(data)[offset : offset + pieces.randint(1, 100_000)]
        while piece:
            consumed, written, logged = scanner.stream(piece, lines, log)
            got_lines.append(bytes(lines[:written]))
            got_progress.append(bytes(log[:logged]) if log else b"")
            piece = piece[consumed:]
            offset += consumed
    written, logged = scanner.stream_end(lines, log)
    got_lines.append(bytes(lines[:written]))
    got_progress.append(bytes(log[:logged]) if log else b"")
    assert b"".join(got_lines) == out
    assert b"".join(got_progress) == (err if progress else b"")


def test_stream_refuses_outputs_it_cannot_write():
    scanner = letterruns.Scanner()
    with pytest.raises(ValueError, match="STREAM_LINES_ROOM"):
        scanner.stream(b"x" * 2000, bytearray(100))
    with pytest.raises(ValueError, match="writable"):
        scanner.stream(b"x" * 2000, bytes(1000))
    assert scanner.total == 0
