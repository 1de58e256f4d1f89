"""A run's scratch folder in its output, and the journal of the renames that put its new
outputs in place. The journal is on disk before the first rename and removed after the last:
a run killed in between leaves it, and the next run into that folder finishes the renames
before anything else. While a journal is there, the outputs are part old, part new."""

import json
import os
import socket
from collections.abc import Sequence

from .errors import shown
from .locations import Output
from .pauses import pause

# A run's scratch folder in the output: this prefix, then HOST-PID-TOKEN of the process that
# owns it, so that a later run on that host tells a dead run's leftovers from a live run's.
SCRATCH_PREFIX = ".letterruns-run-"
JOURNAL_NAME = "commit.journal"
_JOURNAL_FORMAT = "letterruns renames 1"


def run_identity() -> str:
    return f"{socket.gethostname()}-{os.getpid()}-{os.urandom(16).hex()}"


def alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def make_scratch(output: Output, run: str) -> str:
    scratch = output.join(SCRATCH_PREFIX + run)
    if output.local:
        os.mkdir(scratch)
    else:
        output.fs.makedirs(scratch, exist_ok=True)
    return scratch


def _sync_files(paths: Sequence[str]) -> None:
    for path in paths:
        descriptor = os.open(path, os.O_RDONLY)
        try:
            os.fsync(descriptor)
        finally:
            os.close(descriptor)


def commit(output: Output, scratch: str, renames: Sequence[tuple[str, str]]) -> None:
    """Renames each new file (source, target) into place, all or, after a crash, the rest by
    the next run: the new files and the journal are on disk before the first rename. An
    interruption in between (KeyboardInterrupt) finishes the renames before it goes on."""
    if output.local:
        _sync_files([source for source, _ in renames])
    journal = output.join(scratch, JOURNAL_NAME)
    text = json.dumps({"format": _JOURNAL_FORMAT, "renames": [list(r) for r in renames]})
    output.write_durably(journal, text.encode())
    try:
        for number, (source, target) in enumerate(renames):
            if number == 1:
                pause("between renames")
            output.rename(source, target)
    finally:
        finish(output, scratch)


def finish(output: Output, scratch: str) -> int:
    """Finishes the renames of the journal in `scratch`, if there is one, and removes it: the
    number of files it put in place."""
    journal = output.join(scratch, JOURNAL_NAME)
    try:
        entries = json.loads(output.read(journal))
    except FileNotFoundError:
        return 0
    except ValueError:
        # Cut short as it was written: no rename had begun.
        output.remove(journal)
        return 0
    if entries.get("format") != _JOURNAL_FORMAT:
        raise ValueError(f"{shown(journal)}: not a journal this version can finish")
    done = 0
    for source, target in entries["renames"]:
        if output.exists(source):
            if done == 1:
                pause("between finished renames")
            output.rename(source, target)
            done += 1
    output.sync_folder(output.root)
    output.remove(journal)
    return done


def stale_runs(output: Output) -> list[str]:
    """The scratch folders in `output` left by runs of this host whose process is gone
    (killed); another live run's are left alone, and so are other hosts'."""
    host = socket.gethostname()
    stale = []
    for name in output.list_names():
        if not name.startswith(SCRATCH_PREFIX):
            continue
        owner = name[len(SCRATCH_PREFIX):].rsplit("-", 2)
        if len(owner) != 3 or owner[0] != host or not owner[1].isdigit():
            continue
        if not alive(int(owner[1])):
            stale.append(name)
    return stale


def remove_stale_scratch(output: Output) -> tuple[list[str], int]:
    """Finishes the renames of killed runs of this host and removes their scratch folders:
    (the folders removed, the files their journals put in place)."""
    removed, finished = [], 0
    for name in stale_runs(output):
        folder = output.join(name)
        finished += finish(output, folder)
        output.remove_tree(folder)
        removed.append(name)
    return removed, finished
