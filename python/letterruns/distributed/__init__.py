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

Only the standard library is imported here; fsspec is imported where a URL is given, and
Dask's distributed only where a call needs it, so that the command answers at once. One
module a job: errors, locations (inputs and outputs), plan, tasks (what the workers run),
http_input, scratch (and the journal of the renames), threads, run (the client's side),
cluster, preload, pauses (a test's pause), startup, command.
"""

from . import startup

if startup.run_as_command():
    startup.answer_signals()

from .cluster import local_cluster  # noqa: E402
from .errors import InputChanged, RunStopped, UnsuitableInput, UnsuitableOutput  # noqa: E402
from .locations import is_url  # noqa: E402
from .plan import (  # noqa: E402
    DEFAULT_PART_CHUNKS, KINDS, KINDS_WITH_OFFSETS, Plan, kinds_of, output_names, part_offsets,
)
from .run import scan_file, scan_files, scan_files_to, write_outputs  # noqa: E402
from .scratch import JOURNAL_NAME, SCRATCH_PREFIX, remove_stale_scratch  # noqa: E402
from .tasks import PROGRESS_BUFFER_SIZE, READ_BUFFER_SIZE  # noqa: E402
from .threads import ThreadClient  # noqa: E402

__all__ = [
    "DEFAULT_PART_CHUNKS", "InputChanged", "JOURNAL_NAME", "KINDS", "KINDS_WITH_OFFSETS",
    "PROGRESS_BUFFER_SIZE", "Plan", "READ_BUFFER_SIZE", "RunStopped", "SCRATCH_PREFIX",
    "ThreadClient", "UnsuitableInput", "UnsuitableOutput", "is_url", "kinds_of", "local_cluster",
    "output_names", "part_offsets", "remove_stale_scratch", "scan_file", "scan_files",
    "scan_files_to", "write_outputs",
]
