"""The library's faces against the C streaming call and the program, on a 1 GiB file:

1. extract of an mmap of the file against the C streaming call on the same mapping, and the
   memory extract takes beyond its result;
2. Scanner.feed in 64 KiB, 1 MiB and 16 MiB pieces, and Scanner.stream into reused
   buffers, against the C streaming call;
   and where each run is: the C offsets streaming call, locate(mmap), locate_stream through a
   1 MiB buffer, and runs(mmap) as (offset, run) pairs; the count-only calls (C and
   count_part(mmap)); the wide runs' bulk form, wide_locate(mmap); each against the C
   streaming call, with the memory each takes beyond its result, and locate, runs and
   wide_locate against extract in the same interleaved run;
3. two threads, each extracting a quarter of the file, against the two calls one after the
   other; and how long a Python thread that ticks every millisecond was held up at most
   during a 1 GiB extract;
4. the Dask command (python3 -m letterruns.distributed) on its own threads (and with
   --wide, its wide runs too), with 1 and 2 local worker processes, writing to a folder,
   and scan_files_to on a cluster of two worker processes already running, against
   `letterruns < FILE > OUT`, all taking turns in one interleaved run;
5. how soon the command answers on a 17-byte file: its first line on a terminal (a pty), and
   its end, on its own threads.

    /usr/bin/python3 bench/library_bench.py BUILD_DIR [RUNS] [MIB] [files|library]

Medians of RUNS runs (default 5), each row's calls side by side in one run; MIB is the file's
size (default 1024); `files` runs only 4 and 5, `library` only 1 to 3. The file is text: bench/run.sh's text corpus cycled to size where
BUILD_DIR/bench-corpora has it, else seeded synthetic text. Prints Markdown tables.
"""

import mmap
import os
import pty
import select
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# Dask's worker processes import this script again: only its functions, nothing run.
if __name__ == "__main__":
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    mib = int(sys.argv[3]) if len(sys.argv) > 3 else 1024
    only_files = sys.argv[4:] == ["files"]
    only_library = sys.argv[4:] == ["library"]
    sys.path.insert(0, os.path.join(build, "python"))
    program = os.path.join(build, "letterruns")
    scratch = tempfile.mkdtemp(prefix="letterruns-library-bench-", dir=build)

import distributed  # noqa: E402
import letterruns  # noqa: E402
import letterruns.distributed  # noqa: E402
from letterruns.distributed import local_cluster  # noqa: E402


def make_file():
    path = os.path.join(build, "bench-corpora", f"library-text-{mib}MiB")
    size = mib << 20
    if os.path.exists(path) and os.path.getsize(path) == size:
        return path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    source = os.path.join(build, "bench-corpora", "text-64MiB")
    if os.path.exists(source):
        with open(source, "rb") as file:
            block = file.read()
        with open(path, "wb") as out:
            left = size
            while left:
                out.write(block[:left])
                left -= min(left, len(block))
    else:
        with open(path, "wb") as out:
            subprocess.run([os.path.join(build, "bench", "corpus_gen"), "text", "1", str(size)],
                           stdout=out, check=True)
    return path


def warm(path):
    with open(path, "rb") as file:
        while file.read(16 << 20):
            pass


def seconds_of(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def interleaved(path, calls):
    """Median seconds of each call; each round reads the file again, then runs every call."""
    times = [[] for _ in calls]
    for _ in range(runs):
        warm(path)
        for index, call in enumerate(calls):
            times[index].append(seconds_of(call))
    return [statistics.median(t) for t in times]


def c_call(path, mode):
    seconds, written = subprocess.run(
        [os.path.join(build, "bench", "part_throughput"), path, str(runs), mode],
        capture_output=True, check=True, text=True).stdout.split()
    return float(seconds), int(written)


def feed_in_pieces(data, step):
    # Pieces of a memoryview, as stream_in_pieces takes them: a slice of the mmap itself
    # would be a copy, and the row would time the copy.
    scanner = letterruns.Scanner()
    view = memoryview(data)
    for offset in range(0, len(data), step):
        scanner.feed(view[offset:offset + step])
    scanner.finish()


def stream_in_pieces(data, step):
    scanner = letterruns.Scanner()
    lines, progress = bytearray(4 << 20), bytearray(64 << 10)
    view = memoryview(data)
    for offset in range(0, len(data), step):
        piece = view[offset:offset + step]
        while piece:
            consumed, _, _ = scanner.stream(piece, lines, progress)
            piece = piece[consumed:]
    scanner.stream_end(lines, progress)


def extract_memory(path, call="letterruns.extract(data)",
                   size="len(result)"):
    """Peak memory of `call` on an mmap of the file beyond the file's pages and the process
    before the call, in a process of its own, and the size of its result (`size`), in MiB."""
    code = f"""
import mmap, resource, sys
sys.path.insert(0, {os.path.join(build, "python")!r})
import letterruns
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1]) / 1024
with open({path!r}, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as data:
    data.madvise(mmap.MADV_WILLNEED)
    before = status("VmRSS:")
    result = {call}
    file_pages = status("RssFile:")
    print(status("VmHWM:") - before - file_pages, ({size}) / 2**20)
"""
    extra, output = subprocess.run([sys.executable, "-c", code], capture_output=True,
                                   check=True, text=True).stdout.split()
    return float(extra), float(output)


def runs_of(data):
    count = 0
    for _ in letterruns.runs(data):
        count += 1
    return count


def located_rows(path, data, size, stream):
    """Rows for the offsets and count calls beside the C streaming call, and extract in the
    same interleaved run, for locate's and runs()'s ratios to it."""
    offsets = c_call(path, "offsets")[0]
    counted = c_call(path, "count")[0]
    print(f"| C offsets streaming call, 4 MiB and 512 Ki offsets | {mbps(size, offsets)} | "
          f"{stream / offsets:.2f} | |")
    print(f"| C count-only call | {mbps(size, counted)} | {stream / counted:.2f} | |")
    calls = [
        ("extract(mmap)", lambda: letterruns.extract(data),
         "letterruns.extract(data)", "len(result)"),
        ("locate(mmap)", lambda: letterruns.locate(data),
         "letterruns.locate(data)", "len(result[0]) + len(result[1]) * 8"),
        ("locate_stream(file), 1 MiB buffer",
         lambda: sum(len(b[0]) for b in letterruns.locate_stream(path)),
         f"sum(len(b[0]) for b in letterruns.locate_stream({path!r}))", "0"),
        ("count_part(mmap)", lambda: letterruns.count_part(0, data),
         "letterruns.count_part(0, data)", "0"),
        ("runs(mmap), (offset, run) pairs counted", lambda: runs_of(data),
         "sum(1 for _ in letterruns.runs(data))", "0"),
        ("wide_locate(mmap)", lambda: letterruns.wide_locate(data),
         "letterruns.wide_locate(data)", "len(result[0]) + len(result[1]) * 8"),
    ]
    seconds = interleaved(path, [call for _, call, _, _ in calls])
    for (label, _, code, result_size), taken in zip(calls, seconds):
        extra, output = extract_memory(path, code, result_size)
        result = f", {output:.0f} MiB of output" if output else ""
        print(f"| {label}{result} | {mbps(size, taken)} | {stream / taken:.2f} | "
              f"{extra:.0f} MiB ({extra - output:.0f} beyond the output) |")
    extract_seconds = seconds[0]
    return (f"In the same run, locate(mmap) at {extract_seconds / seconds[1]:.2f} of extract's "
            f"speed, runs(mmap) at {extract_seconds / seconds[4]:.2f}, wide_locate(mmap) at "
            f"{extract_seconds / seconds[5]:.2f}.")


def longest_stall(call):
    """The longest a thread that sleeps a millisecond at a time waited beyond it, during call."""
    stop = threading.Event()
    gaps = []

    def tick():
        last = time.perf_counter()
        while not stop.is_set():
            time.sleep(0.001)
            now = time.perf_counter()
            gaps.append(now - last - 0.001)
            last = now

    ticker = threading.Thread(target=tick)
    ticker.start()
    result = call()
    stop.set()
    ticker.join()
    del result  # freed after the ticker stops: freeing a large object is Python's own pause
    return max(gaps)


def program_to_file(path, out):
    with open(path, "rb") as source, open(out, "wb") as sink:
        subprocess.run([program], stdin=source, stdout=sink, stderr=subprocess.DEVNULL, check=True)


def command(path, workers, out, *options):
    """The command; `workers` 0 for its own threads."""
    where = ["--workers", str(workers)] if workers else []
    subprocess.run([sys.executable, "-m", "letterruns.distributed", *where, *options,
                    "--output", out, path], check=True, stderr=subprocess.DEVNULL,
                   env={**os.environ, "PYTHONPATH": os.path.join(build, "python")})


def answer_times(path, out):
    """(seconds to the first line on a terminal, seconds to the end) of the command on its
    own threads, its standard error a pty."""
    leader, follower = pty.openpty()
    start = time.perf_counter()
    process = subprocess.Popen(
        [sys.executable, "-m", "letterruns.distributed", "--output", out, path],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=follower,
        env={**os.environ, "PYTHONPATH": os.path.join(build, "python")})
    os.close(follower)
    select.select([leader], [], [])
    first = time.perf_counter() - start
    while True:
        try:
            if not os.read(leader, 4096):
                break
        except OSError:  # the pty's other end closed
            break
    process.wait()
    os.close(leader)
    return first, time.perf_counter() - start


def mbps(size, seconds):
    return f"{size / 1e6 / seconds:.0f}"


def main():
    path = make_file()
    size = os.path.getsize(path)
    print(f"kernel {letterruns.kernel()}; {mib} MiB of text; median of {runs} interleaved "
          f"rounds; MB/s, ratios in brackets")
    print()
    if not only_files:
        library_rows(path, size)
    if not only_library:
        files_rows(path, size)


def library_rows(path, size):
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as data:
        # The C call times itself, RUNS calls in one process: the call alone, without the
        # process's start and its first touch of the mapping.
        stream = c_call(path, "stream")[0]
        (extract_mapped,) = interleaved(path, [lambda: letterruns.extract(data)])
        extra, output = extract_memory(path)
        print("| call | MB/s | / C streaming call | extra peak memory |")
        print("|---|---:|---:|---:|")
        print(f"| C streaming call, 4 MiB buffers | {mbps(size, stream)} | 1.00 | |")
        print(f"| extract(mmap), {output:.0f} MiB of output | {mbps(size, extract_mapped)} | "
              f"{stream / extract_mapped:.2f} | {extra:.0f} MiB |")
        located = located_rows(path, data, size, stream)
        for name, in_pieces in (("Scanner.feed", feed_in_pieces),
                                ("Scanner.stream into reused buffers", stream_in_pieces)):
            pieces = interleaved(path, [
                (lambda step=step: in_pieces(data, step))
                for step in (64 << 10, 1 << 20, 16 << 20)])
            for label, seconds in zip(("64 KiB", "1 MiB", "16 MiB"), pieces):
                print(f"| {name}, {label} pieces | {mbps(size, seconds)} | "
                      f"{stream / seconds:.2f} | |")
        print()
        print(located)
        print()

        quarter = len(data) // 4
        halves = [memoryview(data)[:quarter], memoryview(data)[quarter:2 * quarter]]

        def one_after_the_other():
            for half in halves:
                letterruns.extract(half)

        def at_once():
            threads = [threading.Thread(target=letterruns.extract, args=(half,))
                       for half in halves]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()

        serial, parallel = interleaved(path, [one_after_the_other, at_once])
        stall = longest_stall(lambda: letterruns.extract(data))
        halves.clear()
    print(f"Two threads, each extracting {quarter >> 20} MiB: {serial / parallel:.2f} times "
          f"as fast as one after the other ({serial:.3f} s against {parallel:.3f} s). "
          f"A Python thread ticking every millisecond during a {mib} MiB extract was held up "
          f"{stall * 1000:.1f} ms at most.")
    print()


def files_rows(path, size):
    out = os.path.join(scratch, "out")
    # The running cluster is started first and takes its turn with the others: its workers
    # idle while the others run, as a cluster kept for such jobs would.
    with local_cluster(2) as cluster, distributed.Client(cluster) as client:
        program_seconds, threads, wide, one_worker, two_workers, running = interleaved(path, [
            lambda: program_to_file(path, os.path.join(scratch, "program.out")),
            lambda: command(path, 0, out),
            lambda: command(path, 0, out, "--wide"),
            lambda: command(path, 1, out),
            lambda: command(path, 2, out),
            lambda: letterruns.distributed.scan_files_to([path], out, client),
        ])
    print("| to files | MB/s | / the program |")
    print("|---|---:|---:|")
    print(f"| `letterruns < FILE > OUT` | {mbps(size, program_seconds)} | 1.00 |")
    for label, seconds in (("the command, its own threads", threads),
                           ("the command, its own threads, `--wide`", wide),
                           ("the command, 1 worker process", one_worker),
                           ("the command, 2 worker processes", two_workers),
                           ("scan_files_to on 2 running workers", running)):
        print(f"| {label} | {mbps(size, seconds)} | {program_seconds / seconds:.2f} |")
    tiny = os.path.join(scratch, "tiny")
    with open(tiny, "wb") as file:
        file.write(b"Hello, World! abc")
    answers = [answer_times(tiny, out) for _ in range(runs)]
    print()
    print(f"The command on a 17-byte file, on its own threads: first line on a terminal after "
          f"{statistics.median(a[0] for a in answers):.2f} s, done after "
          f"{statistics.median(a[1] for a in answers):.2f} s (medians of {runs}).")
    usage = resource.getrusage(resource.RUSAGE_SELF)
    print()
    print(f"(this process's peak RSS: {usage.ru_maxrss / 1024:.0f} MiB, the mapping's pages "
          f"included)")


if __name__ == "__main__":
    try:
        main()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
