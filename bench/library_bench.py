"""The library against the program on the benchmark corpora: MB/s of

- the program: `letterruns < FILE > /dev/null`, a whole process, reading the file;
- the C one-shot call, letterruns_scan_part, on the file already in memory (part_throughput);
- Python's letterruns.extract on bytes already in memory, and on an mmap of the file;
- Python's Scanner fed 1 MiB memoryview slices.

    /usr/bin/python3 bench/library_bench.py BUILD_DIR [RUNS]

Medians of RUNS runs (default 7); corpora from bench/run.sh (BUILD_DIR/bench-corpora). Prints a
Markdown table.
"""

import mmap
import os
import statistics
import subprocess
import sys
import time

build = os.path.abspath(sys.argv[1])
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
sys.path.insert(0, os.path.join(build, "python"))
import letterruns  # noqa: E402

corpora = os.path.join(build, "bench-corpora")
names = sorted(n for n in os.listdir(corpora) if n.endswith("MiB") and n.split("-")[0] in
               {"text", "binaries", "random", "letters"})


def median_seconds(call):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def program_run(path):
    with open(path, "rb") as source, open(os.devnull, "wb") as sink:
        subprocess.run([os.path.join(build, "letterruns")], stdin=source, stdout=sink,
                       stderr=subprocess.DEVNULL, check=True)


def scanner_run(data):
    scanner = letterruns.Scanner()
    view = memoryview(data)
    step = 1 << 20
    for offset in range(0, len(data), step):
        scanner.feed(view[offset:offset + step])
    scanner.finish()


print(f"kernel {letterruns.kernel()}; median of {runs} runs; MB/s, and the ratio to the program")
print()
print("| corpus | program | C one-shot | extract(bytes) | extract(mmap) | Scanner, 1 MiB pieces |")
print("|---|---:|---:|---:|---:|---:|")
for name in names:
    path = os.path.join(corpora, name)
    size = os.path.getsize(path)
    with open(path, "rb") as file:
        data = file.read()
    expected = letterruns.extract(data)
    program = median_seconds(lambda: program_run(path))
    one_shot, written = subprocess.run(
        [os.path.join(build, "bench", "part_throughput"), path, str(runs)],
        capture_output=True, check=True, text=True).stdout.split()
    assert int(written) == len(expected), "the C call and extract disagree"
    in_memory = median_seconds(lambda: letterruns.extract(data))
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        mapped_seconds = median_seconds(lambda: letterruns.extract(mapped))
    pieces = median_seconds(lambda: scanner_run(data))
    cells = [program, float(one_shot), in_memory, mapped_seconds, pieces]
    row = " | ".join(f"{size / 1e6 / s:.0f} ({program / s:.2f})" for s in cells)
    print(f"| {name} | {row} |")
