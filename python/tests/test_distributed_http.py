"""Inputs over HTTP, through fsspec's HTTP file system, from a real nginx on 127.0.0.1 with a
configuration of this test's own: exact lines, progress and offsets from range requests, and
wide runs read on past their part's end; a file changed on the server mid-run caught; a
server error and a server without range requests each one line."""

import concurrent.futures
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess

import pytest

pytest.importorskip("distributed")
pytest.importorskip("aiohttp")
pytest.importorskip("requests")

from dask_support import (  # noqa: E402
    LOOPBACK, PROGRAM, WAIT, command, listing, offsets_text, run_command, stop, wait_until,
    wide_borders_input, wide_files, written,
)
import letterruns.distributed.locations  # noqa: E402
from letterruns.distributed import ThreadClient, http_input, scan_files, scan_files_to  # noqa: E402
from letterruns.distributed.errors import InputChanged  # noqa: E402
from letterruns.distributed.pauses import PAUSE_VARIABLE  # noqa: E402

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
CONFIG = """
daemon off;
worker_processes 1;
pid {root}/nginx.pid;
error_log {root}/error.log;
{user}
events {{ worker_connections 64; }}
http {{
    access_log off;
    default_type application/octet-stream;
    client_body_temp_path {root}/body;
    proxy_temp_path {root}/proxy;
    fastcgi_temp_path {root}/fastcgi;
    uwsgi_temp_path {root}/uwsgi;
    scgi_temp_path {root}/scgi;
    server {{
        listen {LOOPBACK}:{port};
        root {root}/www;
        location /whole/ {{ max_ranges 0; }}
        location /broken/ {{ return 500; }}
    }}
}}
"""


def free_port():
    with socket.socket() as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def answers(port):
    with socket.socket() as probe:
        return probe.connect_ex((LOOPBACK, port)) == 0


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    """nginx serving root/www on 127.0.0.1: (base URL, www folder)."""
    if not os.access(NGINX, os.X_OK):
        pytest.skip("no nginx (Debian package nginx-light)")
    root = tmp_path_factory.mktemp("nginx")
    (root / "www" / "whole").mkdir(parents=True)
    # As root, nginx's workers would be another user, who cannot read the test's folders.
    user = "user root root;" if os.geteuid() == 0 else ""
    for _ in range(5):  # another process may take the port between the probe and nginx
        port = free_port()
        (root / "nginx.conf").write_text(CONFIG.format(root=root, user=user, port=port,
                                                       LOOPBACK=LOOPBACK))
        # A session of its own, as dask_support.start's: its group killed if it will not quit.
        process = subprocess.Popen([NGINX, "-p", str(root), "-e", str(root / "error.log"),
                                    "-c", str(root / "nginx.conf")],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until(lambda: answers(port) or process.poll() is not None, "nginx")
        if process.poll() is None:
            break
    else:
        pytest.fail((root / "error.log").read_text())
    try:
        yield f"http://{LOOPBACK}:{port}", root / "www"
    finally:
        # SIGQUIT, as `nginx -s quit` sends: the master ends its workers, then itself.
        stop([process], signal.SIGQUIT)


@pytest.fixture(scope="module")
def served(server, seeded_input, program):
    """Files on the server, with what the program writes for each."""
    url, www = server
    files = {"text": 300_000, "random": 95_001, "runs": 511 * 97, "empty": 0}
    expected = {}
    for seed, (name, size) in enumerate(files.items()):
        data = seeded_input("text" if name != "random" else "random_bytes", seed, size)
        (www / name).write_bytes(data)
        expected[name] = program(data)
    return [f"{url}/{name}" for name in files], list(expected.values())


def test_files_over_http_match_the_program(served, tmp_path, server, model_offsets):
    # Parts of 50 chunks: many range requests, their borders inside runs.
    urls, expected = served
    status, out, errors = run_command("--offsets", "--part-chunks", 50, "--output",
                                      tmp_path / "out", *urls)
    assert status == 0 and errors.count("\n") == 1, errors
    assert written(tmp_path / "out", urls) == expected
    for url in urls:
        data = (server[1] / pathlib.Path(url).name).read_bytes()
        offsets = (tmp_path / "out" / f"{pathlib.Path(url).name}.offsets").read_bytes()
        assert offsets == offsets_text(model_offsets(data)), url
    with ThreadClient(2) as client:
        assert scan_files(urls, client, part_chunks=97) == expected


def test_wide_runs_over_http_match_the_model(server, tmp_path, program, wide_model):
    # Parts of 511 bytes: the wide runs that begin in a part are read on past its end in range
    # requests of their own, one of them through several parts.
    url, www = server
    data = wide_borders_input(511)
    (www / "wide").write_bytes(data)
    status, _, errors = run_command("--wide", "--offsets", "--part-chunks", 1, "--output",
                                    tmp_path / "out", f"{url}/wide")
    assert status == 0 and errors.count("\n") == 1, errors
    assert written(tmp_path / "out", ["wide"]) == [program(data)]
    made = tuple((tmp_path / "out" / f"wide.{kind}").read_bytes()
                 for kind in ("wide", "wide.offsets"))
    assert made == wide_files(wide_model(data))


def test_files_over_http_on_worker_processes(served, tmp_path):
    # The HTTP file system goes to each worker process with its tasks.
    urls, expected = served
    status, _, errors = run_command("--workers", 1, "--part-chunks", 200, "--output",
                                    tmp_path / "out", urls[0])
    assert status == 0, errors
    assert written(tmp_path / "out", urls[:1]) == expected[:1]


@pytest.mark.parametrize("where,message", [
    ("whole/file", "whole/file: the server does not serve byte ranges (it answered a range "
                   "request with status 200), so its parts cannot be read apart"),
    ("broken/file", "broken/file: the server answered 500 Internal Server Error"),
    ("missing", "missing: no such file or directory"),
])
def test_a_server_that_cannot_give_parts_is_one_line(server, tmp_path, where, message):
    url, www = server
    (www / "whole" / "file").write_bytes(b"some letters " * 1000)
    status, out, errors = run_command("--output", tmp_path / "out", f"{url}/{where}")
    assert status == 1 and errors == f"{PROGRAM}{url}/{message}\n" and not out, errors
    assert not (tmp_path / "out").exists()


def test_an_unreachable_server_is_one_line(tmp_path):
    # A closed port on 127.0.0.1.
    url = f"http://{LOOPBACK}:{free_port()}/file"
    status, _, errors = run_command("--output", tmp_path / "out", url)
    assert status == 1 and errors.startswith(f"{PROGRAM}{url}: cannot reach the server: ")
    assert errors.count("\n") == 1, errors


@pytest.mark.parametrize("tag,names_bytes", [
    ('"6578b3f4-493e0"', False),  # nginx's: modification time and size
    ('"493e0-5f1e0c4a3b2c0"', False),  # size and time in microseconds
    ('W/"d41d8cd98f00b204e9800998ecf8427e"', False),  # weak: no promise of the same bytes
    (None, False),
    ('"d41d8cd98f00b204e9800998ecf8427e"', True),  # MD5
    ('"D41D8CD98F00B204E9800998ECF8427E-12"', True),  # MD5 of 12 pieces' MD5s
    ('"da39a3ee5e6b4b0d3255bfef95601890afd80709"', True),  # SHA-1
])
def test_only_a_digest_for_a_tag_spares_the_read_again(tag, names_bytes):
    assert http_input.tag_names_bytes(tag) is names_bytes


def change_in_place(path):
    """The same size, other bytes; nginx's entity tag follows the modification time."""
    data = path.read_bytes()
    times = path.stat()
    path.write_bytes(data.swapcase())
    os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns + 10**9))


def change_with_times_put_back(path):
    """The same size, other bytes, and the old times: nginx's entity tag and Last-Modified
    stay those of the old bytes, so only the bytes tell."""
    data = path.read_bytes()
    times = path.stat()
    path.write_bytes(data.swapcase())
    os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))


@pytest.mark.parametrize("point,change,message", [
    ("writing", change_in_place, "changed on the server during the run (status 412"),
    ("writing", lambda path: path.write_bytes(path.read_bytes()[:1000]),
     "changed on the server during the run (status 41"),
    ("checking", change_in_place, "changed during the run: it was written meanwhile"),
    ("checking", change_with_times_put_back,
     "changed on the server during the run: its part at 0, read again, is not the bytes "
     "scanned"),
    ("checking", lambda path: path.write_bytes(path.read_bytes() + b"more"),
     "changed during the run: it was 300000 bytes, now 300004"),
])
def test_a_file_changed_on_the_server_mid_run_fails_the_run(server, seeded_input, tmp_path,
                                                            point, change, message):
    url, www = server
    path = www / "changing"
    path.write_bytes(seeded_input("text", 9, 300_000))
    out, marker = tmp_path / "out", tmp_path / "pause"
    out.mkdir()
    (out / "changing.lines").write_bytes(b"old\n")
    before = listing(out)
    process = command("--part-chunks", 50, "--output", out, f"{url}/changing",
                      env={"LETTERRUNS_TEST_PAUSE": f"{point}:{marker}"})
    try:
        wait_until(lambda: marker.exists() or process.poll() is not None, point)
        assert process.poll() is None, process.communicate()
        change(path)
        marker.unlink()
        _, errors = process.communicate(timeout=WAIT)
    finally:
        stop([process])
    assert process.returncode == 1 and errors.startswith(f"{PROGRAM}{url}/changing"), errors
    assert message in errors and errors.count("\n") == 1, errors
    assert listing(out) == before


def test_a_store_keeps_its_old_outputs_when_only_the_bytes_changed(server, seeded_input, program,
                                                                    tmp_path, monkeypatch):
    # Into an object store (here a file:// URL taken for one) each part is read once, so only
    # the bytes read again at the end tell a file rewritten with its times put back: a run of
    # the file unchanged is exact, and one that it changes under fails and leaves that output.
    url, www = server
    path = www / "rewritten"
    data = seeded_input("text", 10, 300_000)
    path.write_bytes(data)
    monkeypatch.setattr(letterruns.distributed.locations, "local_file_system", lambda fs: False)
    out, marker = tmp_path / "out", tmp_path / "pause"
    arguments = ([f"{url}/rewritten"], f"file://{out}")
    with ThreadClient(2) as client:
        scan_files_to(*arguments, client, part_chunks=50)
        assert written(out, ["rewritten"]) == [program(data)]
        before = listing(out)
        monkeypatch.setenv(PAUSE_VARIABLE, f"checking:{marker}")
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            run = pool.submit(scan_files_to, *arguments, client, part_chunks=50)
            wait_until(lambda: marker.exists() or run.done(), "checking")
            assert not run.done(), run.result()
            change_with_times_put_back(path)
            marker.unlink()
            with pytest.raises(InputChanged, match=re.escape(
                    f"{url}/rewritten changed on the server during the run: its part at 0, "
                    "read again, is not the bytes scanned")):
                run.result(timeout=WAIT)
    assert listing(out) == before
