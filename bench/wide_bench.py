"""Wide runs against the narrow calls on 256 MiB of program files:

1. the C wide streaming call against the C streaming call (both through 4 MiB buffers,
   part_throughput's modes wide and stream), each round a process of each, taking turns;
2. Python's bulk form, wide_locate(mmap), against extract(mmap), taking turns in one process.

    /usr/bin/python3 bench/wide_bench.py BUILD_DIR [RUNS] [MIB]

Medians of RUNS rounds (default 5); MIB is the file's size (default 256). The file is Windows
programs and libraries (Wine's .exe and .dll files, which keep their texts as UTF-16LE) cycled
to size, else the files of /usr/bin. Prints Markdown tables.
"""

import glob
import mmap
import os
import statistics
import subprocess
import sys
import time

build = os.path.abspath(sys.argv[1])
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
mib = int(sys.argv[3]) if len(sys.argv) > 3 else 256
sys.path.insert(0, os.path.join(build, "python"))

import letterruns  # noqa: E402


def program_files():
    found = sorted(
        path
        for pattern in ("/usr/lib/*/wine/*/*.dll", "/usr/lib/*/wine/*/*.exe")
        for path in glob.glob(pattern)
    )
    return found or sorted(glob.glob("/usr/bin/*"))


def make_file():
    path = os.path.join(build, "bench-corpora", f"programs-{mib}MiB")
    size = mib << 20
    if os.path.exists(path) and os.path.getsize(path) == size:
        return path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        left = size
        while left:
            for name in program_files():
                if not os.path.isfile(name):
                    continue
                with open(name, "rb") as file:
                    block = file.read(left)
                out.write(block)
                left -= len(block)
                if not left:
                    break
    return path


def c_call(path, mode):
    seconds, written = subprocess.run(
        [os.path.join(build, "bench", "part_throughput"), path, "1", mode],
        capture_output=True, check=True, text=True).stdout.split()
    return float(seconds), int(written)


def seconds_of(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def mbps(size, seconds):
    return f"{size / seconds / 1e6:.0f}"


def main():
    path = make_file()
    size = os.path.getsize(path)
    narrow, wide = [], []
    for _ in range(runs):
        narrow.append(c_call(path, "stream")[0])
        wide.append(c_call(path, "wide")[0])
    narrow_s, wide_s = statistics.median(narrow), statistics.median(wide)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as data:
        text, offsets = letterruns.wide_locate(data)
        lines = letterruns.extract(data)
        extract_t, bulk_t = [], []
        for _ in range(runs):
            extract_t.append(seconds_of(lambda: letterruns.extract(data)))
            bulk_t.append(seconds_of(lambda: letterruns.wide_locate(data)))
    extract_s, bulk_s = statistics.median(extract_t), statistics.median(bulk_t)
    print(f"{mib} MiB of program files: {len(offsets)} wide runs ({len(text)} bytes of text), "
          f"{len(lines)} bytes of lines; medians of {runs} rounds, taking turns\n")
    print("| call | MB/s | / narrow streaming call |")
    print("|---|---:|---:|")
    print(f"| C streaming call, 4 MiB buffers | {mbps(size, narrow_s)} | 1.00 |")
    print(f"| C wide streaming call, 4 MiB buffers | {mbps(size, wide_s)} | "
          f"{narrow_s / wide_s:.2f} |")
    print()
    print("| Python call | MB/s | / extract |")
    print("|---|---:|---:|")
    print(f"| extract(mmap) | {mbps(size, extract_s)} | 1.00 |")
    print(f"| wide_locate(mmap) | {mbps(size, bulk_s)} | {extract_s / bulk_s:.2f} |")


if __name__ == "__main__":
    main()
