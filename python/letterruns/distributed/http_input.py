"""Inputs over HTTP, through fsspec's HTTP file system and its aiohttp session. Each part is
read in range requests that must be answered with exactly those bytes (status 206) of the
version planned (If-Match with its entity tag): fsspec's own reads take a whole-file answer
from a server without ranges for the bytes asked, and do not notice a changed file. A tag
that does not name the bytes (tag_names_bytes) misses a file rewritten at its own size with
its time put back: such an input is read again before the run's end (Input.read_again)."""

import re
from collections.abc import Iterator
from typing import Any

from .errors import InputChanged, UnsuitableInput, shown

# Bytes asked for in one request.
REQUEST_SIZE = 4 << 20
_NOT_FOUND = 404
_PARTIAL = 206
_PRECONDITION_FAILED = 412
_RANGE_NOT_SATISFIABLE = 416
# An entity tag that names the bytes: a strong tag that is a digest in hexadecimal (MD5,
# SHA-1, SHA-256), as object stores give; S3's "-N" of a file uploaded in N pieces allowed. A
# file server's tag is mostly made of the modification time and size (nginx's
# "hex(mtime)-hex(size)"), which a file written at its own size with its time put back keeps,
# and a weak tag (W/"...") does not promise the same bytes at all.
_DIGEST_TAG = re.compile(r'"(?:[0-9a-f]{32}|[0-9a-f]{40}|[0-9a-f]{64})(?:-[0-9]+)?"',
                         re.IGNORECASE)


def is_http(fs: Any) -> bool:
    protocols = fs.protocol if isinstance(fs.protocol, (tuple, list)) else [fs.protocol]
    return any(p in ("http", "https") for p in protocols)


def _headers(fs: Any, extra: dict[str, str]) -> tuple[dict[str, Any], dict[str, str]]:
    options = dict(fs.kwargs)
    headers = {**options.pop("headers", {}), "Accept-Encoding": "identity", **extra}
    return options, headers


def _run(fs: Any, coroutine: Any, *args: Any) -> Any:
    from fsspec.asyn import sync

    return sync(fs.loop, coroutine, *args)


def _server_error(name: str, status: int, text: str) -> UnsuitableInput:
    return UnsuitableInput(f"{shown(name)}: the server answered {status} {text}".rstrip())


def tag_names_bytes(tag: str | None) -> bool:
    """Whether the entity tag changes whenever the file's bytes do, so that a read that still
    matches it (If-Match) reads the bytes planned: only a digest's is known to."""
    return tag is not None and _DIGEST_TAG.fullmatch(tag) is not None


async def _look(fs: Any, url: str, name: str) -> dict[str, Any]:
    session = await fs.set_session()
    options, headers = _headers(fs, {})
    async with session.head(fs.encode_url(url), headers=headers, allow_redirects=True,
                            **options) as answer:
        if answer.status == _NOT_FOUND:
            raise FileNotFoundError(2, "No such file or directory", name)
        if answer.status >= 400:
            raise _server_error(name, answer.status, answer.reason or "")
        if "Content-Length" not in answer.headers:
            raise UnsuitableInput(f"{shown(name)}: the server does not give its size")
        info: dict[str, Any] = {"size": int(answer.headers["Content-Length"]), "type": "file"}
        for field in ("ETag", "Last-Modified"):
            if field in answer.headers:
                info[field] = answer.headers[field]
    if info["size"]:
        # One byte asked for: a server that answers with the whole file cannot give parts.
        options, headers = _headers(fs, {"Range": "bytes=0-0"})
        async with session.get(fs.encode_url(url), headers=headers, **options) as answer:
            if answer.status >= 400:
                raise _server_error(name, answer.status, answer.reason or "")
            if answer.status != _PARTIAL:
                raise UnsuitableInput(
                    f"{shown(name)}: the server does not serve byte ranges (it answered a range "
                    f"request with status {answer.status}), so its parts cannot be read apart"
                )
    return info


def look(fs: Any, url: str, name: str) -> dict[str, Any]:
    """The size, entity tag and modification time the server gives for `url`; refuses a
    server error, a missing size, and a server without range requests."""
    try:
        return dict(_run(fs, _look, fs, url, name))
    except (FileNotFoundError, UnsuitableInput):
        raise
    except Exception as error:  # aiohttp's, for a server that cannot be reached
        text = " ".join(str(error).split()) or type(error).__name__
        raise UnsuitableInput(f"{shown(name)}: cannot reach the server: {text}") from None


async def _fetch(fs: Any, url: str, tag: str | None, start: int, length: int) -> bytes:
    session = await fs.set_session()
    extra = {"Range": f"bytes={start}-{start + length - 1}"}
    if tag is not None:
        extra["If-Match"] = tag
    options, headers = _headers(fs, extra)
    async with session.get(fs.encode_url(url), headers=headers, **options) as answer:
        if answer.status in (_PRECONDITION_FAILED, _RANGE_NOT_SATISFIABLE):
            raise InputChanged(f"{shown(url)} changed on the server during the run (status "
                               f"{answer.status} for the bytes at {start})")
        if answer.status >= 400:
            raise _server_error(url, answer.status, answer.reason or "")
        if answer.status != _PARTIAL:
            raise UnsuitableInput(f"{shown(url)}: the server no longer serves byte ranges")
        data: bytes = await answer.read()
    if len(data) != length:
        raise InputChanged(f"{shown(url)} changed on the server during the run: {len(data)} bytes "
                           f"came for the {length} at {start}")
    return data


def read_range(fs: Any, url: str, tag: str | None, offset: int,
               length: int) -> Iterator[memoryview]:
    """Yields the `length` bytes at `offset`, a request at a time."""
    done = 0
    while done < length:
        count = min(REQUEST_SIZE, length - done)
        yield memoryview(_run(fs, _fetch, fs, url, tag, offset + done, count))
        done += count
