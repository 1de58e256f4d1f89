"""What a run will read and write, found before anything runs: the parts of each input,
the output names, and the inputs left out because they are outputs of this same run."""

import os
import posixpath
import re
from collections.abc import Iterable
from typing import Any

from .. import CHUNK_SIZE
from .locations import Input, Output, file_system, folder_refused, is_url
from .errors import UnsuitableOutput, shown, with_name
from .scratch import SCRATCH_PREFIX

# About 64 MiB: large enough that a task's overhead is small, small enough to spread out.
DEFAULT_PART_CHUNKS = 131072
KINDS = ("lines", "progress")
# With offsets asked for: NAME.offsets beside them, the input offset of line N on line N.
KINDS_WITH_OFFSETS = (*KINDS, "offsets")
# With wide runs asked for: NAME.wide, a run's Latin-1 text a line, and with offsets
# NAME.wide.offsets, the input offset of run N on line N.
WIDE_KINDS = ("wide",)
WIDE_KINDS_WITH_OFFSETS = ("wide", "wide.offsets")
# A file of a run's scratch folder: INPUT.KIND, INPUT counting the inputs from 0; on a store a
# part's INPUT-PART.KIND too, and those with a temporary token after them.
_SCRATCH_FILE = re.compile(r"(\d+)(?:-\d+)?\.(.+?)(?:\.[0-9a-f]{32})?")


def kinds_of(offsets: bool = False, wide: bool = False) -> tuple[str, ...]:
    """The kinds of output a run writes, in the order the tasks number them."""
    kinds = KINDS_WITH_OFFSETS if offsets else KINDS
    if wide:
        kinds += WIDE_KINDS_WITH_OFFSETS if offsets else WIDE_KINDS
    return kinds


def part_offsets(size: int, part_chunks: int = DEFAULT_PART_CHUNKS) -> list[tuple[int, int]]:
    """(offset, length) of the parts of a `size`-byte input; an empty input is one empty part.

    Dask's own read_bytes shrinks its blocks to fit each file, so its borders fall anywhere;
    these fall on multiples of 511, where chunks begin.
    """
    if part_chunks < 1:
        raise ValueError("part_chunks must be at least 1")
    step = part_chunks * CHUNK_SIZE
    return [(offset, min(step, size - offset)) for offset in range(0, size, step)] or [(0, 0)]


def output_names(paths: Iterable[str]) -> list[str]:
    """The output name of each input: its file name, which must differ between inputs. A
    local path without one (`/`, `.`, `..`, a name ending in `/`) names a folder."""
    names: list[str] = []
    seen: dict[str, str] = {}
    for path in map(str, paths):
        # A URL's name is the one before a trailing /: the store's look refuses a folder.
        name = posixpath.basename(path.rstrip("/") if is_url(path) else path)
        if name in ("", ".", ".."):
            raise folder_refused(path, "names a folder, with no file name to name its outputs")
        if name in seen:
            raise ValueError(f"two inputs would both write {shown(name + '.lines')}: "
                             f"{shown(seen[name])} and {shown(path)}; give them different names")
        seen[name] = path
        names.append(name)
    return names


def planned_inputs(paths: Iterable[Any], part_chunks: int,
                   storage_options: dict[str, Any] | None) -> list[Input]:
    """The inputs, each looked at once and cut into parts."""
    if isinstance(paths, (str, bytes)):
        raise TypeError("paths must be a list of paths, not one path")
    inputs = [Input(str(path), storage_options) for path in paths]
    for put in inputs:
        put.parts = part_offsets(put.size, part_chunks)
    return inputs


class Plan:
    """What a run will read and write: inputs, output folder, targets (OUTPUT/NAME, without
    .lines or .progress), the kinds of output (kinds_of(offsets, wide)), and the inputs left
    out because they are outputs of this same run (a second run over dir/* with the output in
    dir)."""

    def __init__(self, paths: Iterable[Any], output: str,
                 part_chunks: int = DEFAULT_PART_CHUNKS,
                 storage_options: dict[str, Any] | None = None, offsets: bool = False,
                 wide: bool = False) -> None:
        if isinstance(paths, (str, bytes)):
            raise TypeError("paths must be a list of paths, not one path")
        self.output = Output(output, storage_options)
        self.kinds = kinds_of(offsets, wide)
        names_given = [str(path) for path in paths]
        names = output_names(names_given)
        outputs = {f"{name}.{kind}" for name in names for kind in self.kinds}
        self.left_out = [p for p in names_given if self._is_output(p, outputs)]
        kept = [(p, n) for p, n in zip(names_given, names) if p not in self.left_out]
        self.inputs = planned_inputs([p for p, _ in kept], part_chunks, storage_options)
        self.targets = [self.output.join(n) for _, n in kept]
        for target in self.targets:
            for kind in self.kinds:
                if self.output.is_dir(f"{target}.{kind}"):
                    raise UnsuitableOutput(
                        f"{shown(f'{target}.{kind}')}: is a folder, where the output file "
                        "would go"
                    )
        self.size = sum(i.size for i in self.inputs)

    def output_of(self, path: str) -> str | None:
        """What a path in a run's scratch folder in this output is made for: the output that a
        part's file is for, else the output folder; None for a path elsewhere."""
        root = self.output.root.rstrip("/")
        folder, name = posixpath.split(path)
        if name.startswith(SCRATCH_PREFIX) and folder.rstrip("/") == root:
            return self.output.root
        if (not posixpath.basename(folder).startswith(SCRATCH_PREFIX)
                or posixpath.dirname(folder).rstrip("/") != root):
            return None
        match = _SCRATCH_FILE.fullmatch(name)
        if match is None or int(match.group(1)) >= len(self.targets) or (
                match.group(2) not in self.kinds):
            return self.output.root
        return f"{self.targets[int(match.group(1))]}.{match.group(2)}"

    def naming_outputs(self, error: BaseException) -> BaseException:
        """`error`, naming what a path in the run's scratch folder was for in place of it (a
        write's ENOSPC, for one): the scratch folder is gone once the run has failed."""
        if isinstance(error, OSError) and isinstance(error.filename, str):
            output = self.output_of(error.filename)
            if output is not None:
                return with_name(error, output)
        return error

    def _is_output(self, path: str, outputs: set[str]) -> bool:
        """Whether `path` is one of this run's outputs, by its folder and name."""
        if posixpath.basename(path.rstrip("/")) not in outputs:
            return False
        if self.output.local and not is_url(path):
            folder = os.path.dirname(os.path.abspath(path))
            try:
                return os.path.samefile(folder, self.output.root)
            except OSError:
                return os.path.realpath(folder) == os.path.realpath(self.output.root)
        if self.output.local or not is_url(path):
            return False
        fs, stripped = file_system(path, None, ValueError)
        return type(fs) is type(self.output.fs) and posixpath.dirname(
            stripped.rstrip("/")
        ) == self.output.root.rstrip("/")
