"""Files scanned on a Dask `distributed` cluster, in parts cut at multiples of 511 bytes.

Each file is one input, as if the program read it on its own: its parts are scanned on the
cluster's workers, each part read through one reused buffer, and joined in input order, so the
result is byte for byte what `letterruns < FILE` writes. A name without a scheme is a local
path (`::` and all); `scheme://...` is an fsspec URL, on any store the workers can reach.

For inputs of any size, scan_files_to writes each file's output where the data lives, and the
client holds none of it:

    from distributed import Client
    from letterruns.distributed import scan_files_to
    with Client("tcp://scheduler:8786") as client:
        scan_files_to(["s3://bucket/a.img", "/data/b.bin"], "s3://bucket/out", client)
        # s3://bucket/out/a.img.lines and a.img.progress, b.bin.lines and b.bin.progress

For small inputs, scan_files returns the output to the client: [(lines, progress), ...].

The command does the same from a shell, on a cluster or on this machine:

    python3 -m letterruns.distributed [--scheduler ADDRESS] --output URL FILE...

Nothing is imported here until a name is asked for (then only the standard library, and
fsspec where a URL is given, and Dask's distributed only where a call needs it), so that
`python3 -m letterruns.distributed` sets its answer to stop signals first and answers at once.
One module a job: errors, locations (inputs and outputs), plan, tasks (what the workers run),
http_input, scratch (and the journal of the renames), threads, run (the client's side),
cluster, pauses (a test's pause), stop_signals, command.
"""

import importlib
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from .cluster import local_cluster
    from .errors import InputChanged, RunStopped, UnsuitableInput, UnsuitableOutput
    from .locations import is_url
    from .plan import (
        DEFAULT_PART_CHUNKS, KINDS, KINDS_WITH_OFFSETS, Plan, kinds_of, output_names,
        part_offsets,
    )
    from .run import scan_file, scan_files, scan_files_to, write_outputs
    from .scratch import JOURNAL_NAME, SCRATCH_PREFIX, remove_stale_scratch
    from .tasks import PROGRESS_BUFFER_SIZE, READ_BUFFER_SIZE
    from .threads import ThreadClient

# Each name of the package's interface, and the module that holds it.
_HOMES = {
    "local_cluster": "cluster",
    **dict.fromkeys(["InputChanged", "RunStopped", "UnsuitableInput", "UnsuitableOutput"],
                    "errors"),
    "is_url": "locations",
    **dict.fromkeys(["DEFAULT_PART_CHUNKS", "KINDS", "KINDS_WITH_OFFSETS", "Plan", "kinds_of",
                     "output_names", "part_offsets"], "plan"),
    **dict.fromkeys(["scan_file", "scan_files", "scan_files_to", "write_outputs"], "run"),
    **dict.fromkeys(["JOURNAL_NAME", "SCRATCH_PREFIX", "remove_stale_scratch"], "scratch"),
    **dict.fromkeys(["PROGRESS_BUFFER_SIZE", "READ_BUFFER_SIZE"], "tasks"),
    "ThreadClient": "threads",
}

__all__ = [
    "DEFAULT_PART_CHUNKS", "InputChanged", "JOURNAL_NAME", "KINDS", "KINDS_WITH_OFFSETS",
    "PROGRESS_BUFFER_SIZE", "Plan", "READ_BUFFER_SIZE", "RunStopped", "SCRATCH_PREFIX",
    "ThreadClient", "UnsuitableInput", "UnsuitableOutput", "is_url", "kinds_of", "local_cluster",
    "output_names", "part_offsets", "remove_stale_scratch", "scan_file", "scan_files",
    "scan_files_to", "write_outputs",
]


def __getattr__(name: str) -> Any:
    if name not in _HOMES:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f".{_HOMES[name]}", __name__), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted([*globals(), *_HOMES])
