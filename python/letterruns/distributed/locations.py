"""Input and output locations: a local path, or an fsspec URL (`scheme://...`, or a chain
`outer::scheme://...`). A URL of a scheme fsspec does not know, or whose package is not
installed, is refused with its name before anything is made."""

import os
import posixpath
import re
import shutil
import stat
from typing import Any

from . import http_input
from .errors import InputChanged, UnsuitableInput, UnsuitableOutput, reason, shown

# scheme://..., or a chain of them as fsspec writes it: outer::inner::scheme://...
_URL = re.compile(r"((?:[A-Za-z][A-Za-z0-9+.-]*::)*)([A-Za-z][A-Za-z0-9+.-]*)://")
# What a store's file information holds that changes when the file is written: its size,
# tags, versions, checksums and times. Access times are left out: a read changes them.
_CHANGING_FIELDS = ("size", "ETag", "etag", "Last-Modified", "Content-MD5", "Digest",
                    "VersionId", "version_id", "generation", "md5Hash", "crc32c", "mtime",
                    "LastModified", "last_modified", "updated", "ino", "created")

# File systems whose files the kernel makes as they are read, whose sizes need not be their
# content: a /sys attribute says it is 4096 bytes and gives a few.
_MADE_AS_READ = frozenset({"proc", "sysfs", "debugfs", "tracefs", "securityfs", "configfs",
                           "cgroup", "cgroup2", "binfmt_misc", "selinuxfs", "fusectl"})
MOUNT_TABLE = "/proc/self/mountinfo"

# A Source is (fs, path, tag): fs None for a local path; tag the HTTP entity tag the reads
# must still match, or None.
Source = tuple[Any, str, str | None]


def url_schemes(name: str) -> list[str] | None:
    """The schemes of a URL, outermost first; None for a local path (`::` and all)."""
    match = _URL.match(name)
    if match is None:
        return None
    return [*match.group(1).split("::")[:-1], match.group(2)]


def is_url(name: str) -> bool:
    """Whether `name` is a URL (`scheme://...`) rather than a local path."""
    return url_schemes(name) is not None


def local_file_system(fs: Any) -> bool:
    from fsspec.implementations.local import LocalFileSystem

    return isinstance(fs, LocalFileSystem)


def file_system(name: str, storage_options: dict[str, Any] | None,
                unsuitable: type[ValueError]) -> tuple[Any, str]:
    """(fs, path) of a URL, fs None for a local path; `unsuitable` raised, naming `name`, for
    an unknown scheme or a file system whose package is missing."""
    schemes = url_schemes(name)
    if schemes is None:
        return None, os.path.abspath(name)
    import fsspec

    known = fsspec.available_protocols()
    for scheme in schemes:
        if scheme.lower() not in known:
            raise unsuitable(f"{shown(name)}: unknown scheme {scheme}:// (fsspec has no such "
                             f"file system; for a local path, write {shown('./' + name)})")
    try:
        fs, path = fsspec.core.url_to_fs(name, **(storage_options or {}))
    except ImportError as error:
        module = getattr(error.__cause__, "name", None) or getattr(error, "name", None)
        needs = f"the Python module {module}" if module else "a Python module"
        raise unsuitable(f"{shown(name)}: the {schemes[-1]}:// scheme needs {needs}, which is "
                         f"not installed ({' '.join(str(error).split())})") from None
    if local_file_system(fs):
        return None, fs._strip_protocol(path)
    return fs, path


def folder_refused(name: str, what: str) -> UnsuitableInput:
    """An input refused as a folder, `what` saying how it is one: its files are what to give."""
    files = ("the URL of each file in it" if is_url(name)
             else f"the files in it, as {shown(name.rstrip('/') + '/*')}")
    return UnsuitableInput(f"{shown(name)}: {what}; each input is a file: give {files}")


class Input:
    """One input: the name as given, where the workers read it (`fs` None for a local path),
    its size and what tells a later look that it changed."""

    def __init__(self, name: str, storage_options: dict[str, Any] | None = None) -> None:
        self.name = name
        self.fs, self.path = file_system(name, storage_options, UnsuitableInput)
        self.size, self.signature = self._look()
        # (offset, length) of each part, as the plan cuts it.
        self.parts: list[tuple[int, int]] = [(0, self.size)]

        # For an input read again before the end: the CRC-32 of what each part's scans read.
        self.checksums: list[int] | None = None

    @property
    def read_again(self) -> bool:
        """Whether a look cannot tell that the input changed, so that the run's end reads it
        again and compares its bytes (check_bytes): over HTTP, unless the server's entity tag
        names the bytes. nginx's, its modification time and size, stays the same for a file
        written at its own size with its time put back."""
        return (self.fs is not None and http_input.is_http(self.fs)
                and not http_input.tag_names_bytes(self.source[2]))

    @property
    def source(self) -> Source:
        tag = self.signature.get("ETag") if isinstance(self.signature, dict) else None
        return self.fs, self.path, tag if isinstance(tag, str) else None

    def _look(self) -> tuple[int, Any]:
        if self.fs is not None:
            if http_input.is_http(self.fs):
                info = http_input.look(self.fs, self.path, self.name)
            else:
                info = self.fs.info(self.path)
            if info.get("type") == "directory":
                raise folder_refused(self.name, "is a directory")
            if info.get("size") is None:
                raise UnsuitableInput(f"{shown(self.name)}: its store does not give its size")
            return int(info["size"]), {k: info[k] for k in _CHANGING_FIELDS if k in info}
        status = os.stat(self.path)
        if stat.S_ISDIR(status.st_mode):
            raise folder_refused(self.name, "is a directory")
        if not stat.S_ISREG(status.st_mode):
            raise UnsuitableInput(
                f"{shown(self.name)}: not a regular file ({_file_kind(status.st_mode)}); its "
                "parts cannot be read apart"
            )
        if status.st_size == 0:
            with open(self.path, "rb") as file:
                if file.read(1):
                    raise UnsuitableInput(
                        f"{shown(self.name)}: says it is empty but gives bytes (a file made as it "
                        "is read, as in /proc or /sys); copy it to a file first"
                    )
        # Those file systems are on devices of major number 0 (as tmpfs and NFS are, not a
        # disk's): on these the last byte is read, to find a file that is shorter than it says.
        elif (os.major(status.st_dev) == 0 and _ends_early(self.path, status.st_size)
              and _file_system_type(status.st_dev) in _MADE_AS_READ):
            raise UnsuitableInput(
                f"{shown(self.name)}: says it is {status.st_size} bytes but gives fewer (a file "
                "made as it is read, as in /proc or /sys, whose size is not its content); copy "
                "it to a file first"
            )
        # The change time moves on every write, even one whose modification time is put back.
        return status.st_size, (status.st_size, status.st_mtime_ns, status.st_ctime_ns,
                                status.st_ino, status.st_dev)

    def check_unchanged(self) -> None:
        size, signature = self._look()
        if size != self.size:
            raise InputChanged(
                f"{shown(self.name)} changed during the run: it was {self.size} bytes, now {size}"
            )
        if signature != self.signature:
            raise InputChanged(
                f"{shown(self.name)} changed during the run: it was written meanwhile")

    def check_bytes(self, checksums: list[int]) -> None:
        """Fails the run if the parts read again (`checksums`, the CRC-32 of each) are not
        the bytes the scans read."""
        assert self.checksums is not None, "the scans' checksums were not kept"
        for (offset, _), before, now in zip(self.parts, self.checksums, checksums, strict=True):
            if now != before:
                raise InputChanged(f"{shown(self.name)} changed on the server during the run: its "
                                   f"part at {offset}, read again, is not the bytes scanned")


def _ends_early(path: str, size: int) -> bool:
    """Whether the file gives no byte at `size` - 1."""
    descriptor = os.open(path, os.O_RDONLY)
    try:
        return not os.pread(descriptor, 1, size - 1)
    finally:
        os.close(descriptor)


def _file_system_type(device: int) -> str | None:
    """The type of the file system mounted from `device` (an st_dev), as the mount table says;
    None if it cannot tell."""
    try:
        with open(MOUNT_TABLE, encoding="utf-8", errors="replace") as table:
            for line in table:
                # ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAG...] - TYPE SOURCE OPTIONS
                fields = line.split()
                major, minor = fields[2].split(":")
                if os.makedev(int(major), int(minor)) == device:
                    return fields[fields.index("-", 6) + 1]
    except (OSError, ValueError, IndexError):
        pass
    return None


def _file_kind(mode: int) -> str:
    for test, kind in (
        (stat.S_ISCHR, "a character device"),
        (stat.S_ISBLK, "a block device"),
        (stat.S_ISFIFO, "a FIFO"),
        (stat.S_ISSOCK, "a socket"),
    ):
        if test(mode):
            return kind
    return "not a file"


class Output:
    """The output folder: a local folder (`fs` None), written in place, or a folder on an
    fsspec store, written whole files at a time."""

    def __init__(self, name: str, storage_options: dict[str, Any] | None = None) -> None:
        self.name = name
        self.fs, self.root = file_system(name, storage_options, UnsuitableOutput)
        if self.fs is not None:
            protocols = self.fs.protocol
            if "memory" in (protocols if isinstance(protocols, (tuple, list)) else [protocols]):
                raise UnsuitableOutput(
                    f"{shown(name)}: a memory store lives in one process; each worker would write "
                    "to its own, and the output would vanish with it. Give a folder or an object "
                    "store"
                )
            if http_input.is_http(self.fs):
                raise UnsuitableOutput(f"{shown(name)}: HTTP is read-only here; give a folder "
                                       "or an object store")
        self.made: list[str] = []

    @property
    def local(self) -> bool:
        return self.fs is None

    def join(self, *names: str) -> str:
        return (os.path.join if self.local else posixpath.join)(self.root, *names)

    def is_dir(self, path: str) -> bool:
        return os.path.isdir(path) if self.local else bool(self.fs.isdir(path))

    def exists(self, path: str) -> bool:
        return os.path.lexists(path) if self.local else bool(self.fs.exists(path))

    def make_folder(self) -> None:
        """Makes the folder and the missing ones above it, remembered so that a run that
        fails removes them again."""
        if not self.local:
            self.fs.makedirs(self.root, exist_ok=True)
            return
        missing, folder = [], self.root
        while not os.path.isdir(folder):
            missing.append(folder)
            folder = os.path.dirname(folder)
        for folder in reversed(missing):
            try:
                os.mkdir(folder)
            except OSError as error:
                where = "" if folder == self.root else f" ({shown(folder)})"
                raise UnsuitableOutput(
                    f"cannot make the output folder {shown(self.root)}{where}: {reason(error)}"
                ) from None
            self.made.append(folder)

    def remove_made_folders(self) -> None:
        for folder in reversed(self.made):
            try:
                os.rmdir(folder)
            except OSError:
                break
        self.made = []

    def remove_tree(self, path: str) -> None:
        try:
            if self.local:
                if os.path.isdir(path):
                    shutil.rmtree(path)
            else:
                self.fs.rm(path, recursive=True)
        except FileNotFoundError:
            pass

    def rename(self, source: str, target: str) -> None:
        """Gives a file its final name: a rename in a folder (fsspec's mv copies local
        files); on an object store, what mv does there."""
        if self.local:
            os.replace(source, target)
        else:
            self.fs.mv(source, target)

    def write_durably(self, path: str, data: bytes) -> None:
        """Writes a small file whole; in a folder, on disk (with its folder's entry) before
        this returns."""
        if not self.local:
            self.fs.pipe_file(path, data)
            return
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            os.write(descriptor, data)
            os.fsync(descriptor)
        finally:
            os.close(descriptor)
        self.sync_folder(os.path.dirname(path))

    def read(self, path: str) -> bytes:
        if self.local:
            with open(path, "rb") as file:
                return file.read()
        return bytes(self.fs.cat_file(path))

    def remove(self, path: str) -> None:
        if self.local:
            os.unlink(path)
            self.sync_folder(os.path.dirname(path))
        else:
            self.fs.rm(path)

    def sync_folder(self, folder: str) -> None:
        """Puts a folder's entries (renames, new and removed names) on disk."""
        if self.local:
            descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
            try:
                os.fsync(descriptor)
            finally:
                os.close(descriptor)

    def list_names(self) -> list[str]:
        if self.local:
            try:
                return os.listdir(self.root)
            except FileNotFoundError:
                return []
        try:
            return [posixpath.basename(p.rstrip("/")) for p in self.fs.ls(self.root, detail=False)]
        except FileNotFoundError:
            return []
