"""The run's package cache, apt-cacher-ng as the runner sets it up, passes a
pool file on as it comes and serves it again from the cache; it never
serves a cut-off body as whole, and forwards only to the archives it was
given: a foreign address, or a redirect away from the archive, is not
followed. In the build environment, which holds apt-cacher-ng."""

import http.client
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

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts/tools"))
import run_lanes

WHOLE = b"a whole package\n"
ANNOUNCED = 100_000


class Archive(http.server.BaseHTTPRequestHandler):
    """A pool whose files' names say how they come: whole, short of their
    Content-Length, chunked with none, held back until the proxy's client
    has its header, or moved elsewhere."""

    protocol_version = "HTTP/1.1"
    asked: ClassVar[list[str]] = []
    header_seen = threading.Event()

    def do_GET(self) -> None:
        Archive.asked.append(self.path)
        self.close_connection = True
        if "moved" in self.path:
            self.send_response(302)
            self.send_header("Location", self.path.replace("/debian/", "/elsewhere/"))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        if "chunked" in self.path:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(WHOLE), WHOLE))
            return
        short = "short" in self.path
        self.send_header("Content-Length", str(ANNOUNCED if short else len(WHOLE)))
        self.end_headers()
        if "held" in self.path:
            self.wfile.write(WHOLE[:4])
            self.wfile.flush()
            # Longer than the client waits: a proxy that holds the header
            # back until the body is whole fails the test.
            Archive.header_seen.wait(timeout=120)
            self.wfile.write(WHOLE[4:])
            return
        self.wfile.write(b"0123456789" if short else WHOLE)

    def log_message(self, format: str, *args: object) -> None:
        pass


@pytest.fixture
def archive() -> Iterator[str]:
    # apt-cacher-ng reaches no port above 32767.
    server = http.server.ThreadingHTTPServer(("127.0.0.1", run_lanes.free_port()), Archive)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    Archive.asked = []
    yield f"http://127.0.0.1:{server.server_address[1]}/debian"
    server.shutdown()
    Archive.header_seen.clear()


@pytest.fixture
def proxy(archive: str, tmp_path: Path) -> Iterator[urllib.request.OpenerDirector]:
    port = run_lanes.free_port()
    command = run_lanes.package_cache_command(tmp_path / "cache", [archive], port)
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    assert run_lanes.wait_for_port(port, process, 90), "the package cache did not start"
    yield urllib.request.build_opener(
        urllib.request.ProxyHandler({"http": f"http://127.0.0.1:{port}"})
    )
    process.terminate()
    process.wait(timeout=30)


def status(opener: urllib.request.OpenerDirector, url: str) -> tuple[int, bytes]:
    """The status and body; 0 for a body that ended short."""
    try:
        with opener.open(url, timeout=30) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, b""
    except http.client.IncompleteRead:
        return 0, b""


def cached(tmp_path: Path) -> list[str]:
    """The pool files that the cache holds."""
    return sorted(path.name for path in (tmp_path / "cache/cache").rglob("*.deb"))


@pytest.mark.parametrize("name", ["whole", "chunked"])
def test_a_whole_pool_file_is_fetched_once(
    proxy: urllib.request.OpenerDirector, archive: str, tmp_path: Path, name: str
) -> None:
    url = f"{archive}/pool/main/w/{name}/{name}_1_all.deb"
    assert status(proxy, url) == (200, WHOLE)
    assert status(proxy, url) == (200, WHOLE)
    assert len(Archive.asked) == 1
    assert cached(tmp_path) == [f"{name}_1_all.deb"]


def test_a_pool_file_is_passed_on_as_it_comes(
    proxy: urllib.request.OpenerDirector, archive: str
) -> None:
    """The archive sends the rest only once apt has the header: a proxy
    that waited for the whole file would time out here."""
    with proxy.open(f"{archive}/pool/main/h/held/held_1_all.deb", timeout=60) as answer:
        Archive.header_seen.set()
        assert answer.read() == WHOLE


@pytest.mark.parametrize(
    "path", ["pool/main/s/short/short_1_all.deb", "dists/trixie/short/InRelease"]
)
def test_a_cut_off_body_is_an_error_and_never_whole(
    proxy: urllib.request.OpenerDirector, archive: str, tmp_path: Path, path: str
) -> None:
    url = f"{archive}/{path}"
    for _ in range(2):
        code, _body = status(proxy, url)
        assert code == 0 or code >= 500, f"a cut-off body answered {code}"
    kept = list((tmp_path / "cache/cache").rglob(Path(path).name))
    assert all(file.stat().st_size < ANNOUNCED for file in kept), "a cut-off file was kept whole"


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


def test_a_redirect_is_not_followed_past_the_archive(
    proxy: urllib.request.OpenerDirector, archive: str, tmp_path: Path
) -> None:
    assert status(proxy, f"{archive}/pool/main/m/moved/moved_1_all.deb")[0] != 200
    assert not any("/elsewhere/" in asked for asked in Archive.asked)
    assert cached(tmp_path) == []
