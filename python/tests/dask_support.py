"""What the Dask tests share: processes started and stopped with bounded waits, the command
run as a user runs it, and what a run leaves on disk."""

import json
import os
import pathlib
import signal
import subprocess
import sys
import time

LOOPBACK = "127.0.0.1"
PROGRAM = "letterruns.distributed: "
# Bounded waits: long enough for a loaded machine, never waited out on a working one.
WAIT = 120
# Parts of 100 chunks, so that a run of a few MiB is many tasks and lasts long enough to be
# caught in each pass.
SMALL_PARTS = ["--part-chunks", "100"]


def start(*command, **options):
    """A server in a session of its own, so that stop() can end its group as a last resort."""
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True, **options)


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        assert time.monotonic() < deadline, f"waited {WAIT} s for {what}"
        time.sleep(0.01)


def start_scheduler(folder):
    """`dask scheduler` on 127.0.0.1: (process, address)."""
    scheduler_file = folder / "scheduler.json"
    process = start(sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", LOOPBACK,
                    "--port", "0", "--dashboard-address", f"{LOOPBACK}:0",
                    "--scheduler-file", str(scheduler_file))
    try:
        wait_until(scheduler_file.exists, "the scheduler")
        wait_until(lambda: scheduler_file.read_text().strip(), "the scheduler's address")
        return process, json.loads(scheduler_file.read_text())["address"]
    except BaseException:
        stop([process])
        raise


def start_worker(address, *wrapper):
    return start(*wrapper, sys.executable, "-m", "distributed.cli.dask_worker", address,
                 "--host", LOOPBACK, "--dashboard-address", f"{LOOPBACK}:0", "--nthreads", "1",
                 "--no-nanny")


def stop(processes, signum=signal.SIGTERM):
    """Asks each process that still runs to stop with `signum`, as its program asks (Dask's
    scheduler and worker close on SIGTERM, and the command stops its run: each ends what it
    started), and waits; only one still running after WAIT is killed, with its process group
    where it leads one, so that no child of its is left behind."""
    for process in processes:
        if process.poll() is None:
            process.send_signal(signum)
    deadline = time.monotonic() + WAIT
    for process in processes:
        try:
            process.wait(timeout=max(0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            if os.getpgid(process.pid) == process.pid:
                os.killpg(process.pid, signal.SIGKILL)
            else:
                process.kill()
            process.wait()


def written(folder, paths):
    return [
        ((folder / f"{pathlib.Path(p).name}.lines").read_bytes(),
         (folder / f"{pathlib.Path(p).name}.progress").read_bytes())
        for p in paths
    ]


def listing(folder):
    """Every name under `folder`, hidden ones included, with each regular file's bytes."""
    return {
        str(path.relative_to(folder)): path.read_bytes() if path.is_file() else None
        for path in sorted(folder.rglob("*"))
    }


def command(*arguments, env=None, **options):
    return subprocess.Popen(
        [sys.executable, "-m", "letterruns.distributed", *map(str, arguments)],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        start_new_session=True, env={**os.environ, **(env or {})}, **options)


def run_command(*arguments, env=None, timeout=WAIT):
    process = command(*arguments, env=env)
    try:
        out, errors = process.communicate(timeout=timeout)
    finally:
        stop([process])
    return process.returncode, out, errors


def scratch_folders(folder):
    # Imported here, so that conftest takes WAIT from this module without the package.
    from letterruns.distributed import SCRATCH_PREFIX

    return [p for p in folder.glob(f"{SCRATCH_PREFIX}*") if p.is_dir()]


def offsets_text(offsets):
    """What NAME.offsets or NAME.wide.offsets holds for these offsets: each in decimal, a line."""
    return "".join(f"{offset}\n" for offset in offsets).encode()


def wide_files(runs):
    """NAME.wide and NAME.wide.offsets of the model's wide runs [(offset, text), ...]."""
    return ("".join(f"{text}\n" for _, text in runs).encode("latin-1"),
            offsets_text(offset for offset, _ in runs))


def wide_borders_input(part_size):
    """Wide words set around the borders of parts of `part_size` bytes, an odd number, so that
    the borders fall at both alignments: at the border after each part, a word of 3 to 7
    letters begins at each place from 15 bytes before it to 3 after it, so words end at,
    before, after and across it. Then a word of 2600 letters at an odd offset, through
    several parts, and a word at the input's end. Between them, separator bytes."""
    data = bytearray(b"\x01")
    border = part_size
    for begin in range(-15, 4):
        for letters in range(3, 8):
            word = "".join("Zq\xe9W"[(begin + n) % 4] for n in range(letters))
            data += b"\x00" * (border + begin - len(data)) + word.encode("utf-16-le")
            border += part_size
    data += b"\x02" * (border - len(data) + 1) + ("Long" * 650).encode("utf-16-le")
    return bytes(data + b"\x00\x00" + "Tail".encode("utf-16-le"))
