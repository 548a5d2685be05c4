"""The run's package cache keeps and serves only whole files, and forwards
only to the archives it was given: a cut-off body and a foreign address
each get an error, and neither is cached."""

import http.server
import subprocess
import sys
import threading
import urllib.error
import urllib.request
from collections.abc import Iterator
from pathlib import Path
from typing import ClassVar

import pytest

PROXY = Path(__file__).resolve().parents[2] / "scripts/tools/apt_cache_proxy.py"
WHOLE = b"a whole package\n"
ANNOUNCED = 100_000


class Archive(http.server.BaseHTTPRequestHandler):
    """A pool with one whole file and one whose body stops short."""

    protocol_version = "HTTP/1.1"
    asked: ClassVar[list[str]] = []

    def do_GET(self) -> None:
        Archive.asked.append(self.path)
        short = "short" in self.path
        self.send_response(200)
        self.send_header("Content-Length", str(ANNOUNCED if short else len(WHOLE)))
        self.end_headers()
        self.wfile.write(b"0123456789" if short else WHOLE)
        self.wfile.flush()
        self.close_connection = True

    def log_message(self, format: str, *args: object) -> None:
        pass


@pytest.fixture
def archive() -> Iterator[str]:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Archive)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    Archive.asked = []
    yield f"http://127.0.0.1:{server.server_address[1]}/debian"
    server.shutdown()


@pytest.fixture
def proxy(archive: str, tmp_path: Path) -> Iterator[urllib.request.OpenerDirector]:
    process = subprocess.Popen(
        [sys.executable, PROXY, tmp_path / "cache", archive], stdout=subprocess.PIPE, text=True
    )
    assert process.stdout
    port = process.stdout.readline().strip()
    assert port.isdigit(), f"the proxy did not start: {port!r}"
    yield urllib.request.build_opener(
        urllib.request.ProxyHandler({"http": f"http://127.0.0.1:{port}"})
    )
    process.terminate()
    process.communicate(timeout=30)


def status(opener: urllib.request.OpenerDirector, url: str) -> tuple[int, bytes]:
    try:
        with opener.open(url, timeout=30) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, b""


def cached(tmp_path: Path) -> list[str]:
    return sorted(path.name for path in (tmp_path / "cache").iterdir())


def test_a_whole_pool_file_is_fetched_once(
    proxy: urllib.request.OpenerDirector, archive: str, tmp_path: Path
) -> None:
    url = f"{archive}/pool/main/w/whole/whole_1_all.deb"
    assert status(proxy, url) == (200, WHOLE)
    assert status(proxy, url) == (200, WHOLE)
    assert len(Archive.asked) == 1
    assert [name.split("-", 1)[1] for name in cached(tmp_path)] == ["whole_1_all.deb"]


@pytest.mark.parametrize(
    "path", ["pool/main/s/short/short_1_all.deb", "dists/trixie/short/InRelease"]
)
def test_a_cut_off_body_is_an_error_and_not_kept(
    proxy: urllib.request.OpenerDirector, archive: str, tmp_path: Path, path: str
) -> None:
    url = f"{archive}/{path}"
    assert status(proxy, url)[0] == 502
    assert status(proxy, url)[0] == 502
    assert len(Archive.asked) == 2, "a cut-off file was served again from the cache"
    assert cached(tmp_path) == []


@pytest.mark.parametrize(
    "foreign",
    [
        "http://127.0.0.1:{port}/elsewhere/pool/main/w/whole/whole_1_all.deb",
        "http://127.0.0.2:{port}/debian/pool/main/w/whole/whole_1_all.deb",
        "http://127.0.0.1:{port}/debianother/pool/main/w/whole/whole_1_all.deb",
    ],
)
def test_an_address_of_no_archive_is_refused(
    proxy: urllib.request.OpenerDirector, archive: str, tmp_path: Path, foreign: str
) -> None:
    port = archive.split(":")[2].split("/")[0]
    assert status(proxy, foreign.format(port=port))[0] == 403
    assert Archive.asked == []
    assert cached(tmp_path) == []
