"""An HTTP proxy for apt that fetches each file of a Debian archive's pool
once and serves it from CACHE_DIR after that: scripts/lanes runs one for the
length of a run, so that every root the run makes, and every lane making one
at the same moment, shares one download of each package. A pool file's name
holds its package's name, version and architecture, and the archive never
changes it, so that it is kept; everything else (the signed indexes) passes
through as it is. A pool file goes to apt as it comes, and is kept only once
it came whole (as long as its Content-Length says, or a whole chunked body);
a short one ends short, an error to apt. apt checks each file against the
signed indexes' hashes in any case. It forwards only to the ARCHIVEs (the
host's apt sources name them) and follows no redirect itself: any other
address gets 403, so that it is no open proxy to the machine's users.

Listens on 127.0.0.1 at a port of the kernel's choosing and prints it once
ready; at SIGTERM or SIGINT, prints how many pool files it fetched and how
many it served again, and ends.

Runs under the system's python3 (3.11 on Debian 12).

Usage: python3 scripts/tools/apt_cache_proxy.py CACHE_DIR ARCHIVE...   (ARCHIVE: an http:// address)
"""

import hashlib
import http.client
import http.server
import os
import re
import shutil
import signal
import sys
import tempfile
import threading
import urllib.error
import urllib.request
from email.message import Message
from pathlib import Path

# Files under a pool folder, which the archive never rewrites in place.
POOL_FILE = re.compile(r"^http://[^/]+/.*/pool/.+\.(u?deb|dsc|tar\.[a-z0-9]+|diff\.gz)$")
# Headers of one connection, not of the file: not passed on either way.
HOP_BY_HOP = {
    "connection",
    "keep-alive",
    "proxy-authenticate",
    "proxy-authorization",
    "proxy-connection",
    "te",
    "trailer",
    "transfer-encoding",
    "upgrade",
}
UPSTREAM_TIMEOUT_SECONDS = 120
CHUNK = 1 << 20


class Refused(urllib.request.HTTPRedirectHandler):
    """A redirect goes back to apt, which asks again through this proxy, so
    that the new address meets the allow-list too."""

    def redirect_request(self, *_: object) -> None:
        return None


# Not the environment's proxy settings: this is the proxy.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}), Refused)


class Cache:
    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.guard = threading.Lock()
        self.locks: dict[str, threading.Lock] = {}
        self.fetched = 0
        self.served = 0
        self.fetched_bytes = 0
        self.served_bytes = 0

    def path(self, url: str) -> Path:
        digest = hashlib.sha256(url.encode()).hexdigest()[:16]
        return self.folder / f"{digest}-{url.rsplit('/', 1)[-1]}"

    def lock(self, url: str) -> threading.Lock:
        with self.guard:
            return self.locks.setdefault(url, threading.Lock())

    def count(self, path: Path, fetched: bool) -> None:
        with self.guard:
            if fetched:
                self.fetched += 1
                self.fetched_bytes += path.stat().st_size
            else:
                self.served += 1
                self.served_bytes += path.stat().st_size


def passed_on(headers: Message) -> list[tuple[str, str]]:
    return [(name, value) for name, value in headers.items() if name.lower() not in HOP_BY_HOP]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    cache: Cache
    # The archives it forwards to, each "http://HOST/PATH/".
    archives: tuple[str, ...]

    def do_GET(self) -> None:
        self.answer(body=True)

    def do_HEAD(self) -> None:
        self.answer(body=False)

    def answer(self, body: bool) -> None:
        url = self.path
        if not url.startswith("http://"):
            self.send_error(400, "a proxy takes http:// addresses only")
            return
        if not url.startswith(self.archives):
            self.send_error(403, "not an archive of this host's apt sources")
            return
        try:
            if body and "Range" not in self.headers and POOL_FILE.match(url):
                self.pool_file(url)
                return
            request = urllib.request.Request(
                url, method=self.command, headers=dict(passed_on(self.headers))
            )
            with OPENER.open(request, timeout=UPSTREAM_TIMEOUT_SECONDS) as upstream:
                # read() fails on a body shorter than its Content-Length.
                self.relay(upstream.status, upstream.headers, upstream.read() if body else None)
        except urllib.error.HTTPError as error:
            # 304 Not Modified and 404 come this way: apt reads them as they are.
            self.relay(error.code, error.headers, error.read() if body else None)
        except (urllib.error.URLError, OSError, http.client.HTTPException) as error:
            self.send_error(502, f"upstream: {error}")

    def pool_file(self, url: str) -> None:
        """The file at URL from the cache, else passed on to apt as it comes
        and kept once whole. The first to ask fetches it; the others asking
        for it wait, then take the kept one."""
        path = self.cache.path(url)
        with self.cache.lock(url):
            if path.exists():
                with path.open("rb") as file:
                    self.send_response(200)
                    self.send_header("Content-Length", str(path.stat().st_size))
                    self.end_headers()
                    shutil.copyfileobj(file, self.wfile, CHUNK)
                self.cache.count(path, fetched=False)
                return
            with OPENER.open(url, timeout=UPSTREAM_TIMEOUT_SECONDS) as upstream:
                announced = upstream.headers.get("Content-Length")
                self.send_response(upstream.status)
                for name, value in passed_on(upstream.headers):
                    self.send_header(name, value)
                if announced is None:
                    # The body ends where the connection does.
                    self.send_header("Connection", "close")
                    self.close_connection = True
                self.end_headers()
                descriptor, made = tempfile.mkstemp(dir=self.cache.folder, prefix=".")
                try:
                    with os.fdopen(descriptor, "wb") as file:
                        copied = 0
                        while chunk := upstream.read(CHUNK):
                            file.write(chunk)
                            self.wfile.write(chunk)
                            copied += len(chunk)
                    # Without a length, only a chunked body tells its end from a cut.
                    whole = copied == int(announced) if announced else upstream.chunked
                except (OSError, http.client.HTTPException):
                    whole = False
                if not whole:
                    # The header is sent: apt sees the body end short, an error.
                    os.unlink(made)
                    self.close_connection = True
                    return
                os.rename(made, path)
            self.cache.count(path, fetched=True)

    def relay(self, status: int, headers: Message, content: bytes | None) -> None:
        """CONTENT: None for a HEAD request, whose length is upstream's."""
        kept = [
            (name, value) for name, value in passed_on(headers) if name.lower() != "content-length"
        ]
        length = int(headers.get("Content-Length") or 0) if content is None else len(content)
        self.send_response(status)
        for name, value in kept:
            self.send_header(name, value)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        if content:
            self.wfile.write(content)

    def log_message(self, format: str, *args: object) -> None:
        """apt's own lines say what it fetched; only errors are written."""


def main() -> None:
    if len(sys.argv) < 3:
        sys.exit("usage: apt_cache_proxy.py CACHE_DIR ARCHIVE...")
    folder = Path(sys.argv[1])
    archives = tuple(archive.rstrip("/") + "/" for archive in sys.argv[2:])
    if not all(archive.startswith("http://") for archive in archives):
        sys.exit("apt_cache_proxy.py: each ARCHIVE is an http:// address")
    folder.mkdir(parents=True, exist_ok=True)
    cache = Cache(folder)
    handler = type("CachingHandler", (Handler,), {"cache": cache, "archives": archives})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True

    def end(_signal: int, _frame: object) -> None:
        threading.Thread(target=server.shutdown).start()

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    print(server.server_address[1], flush=True)
    server.serve_forever()
    print(
        f"{cache.fetched} pool files fetched ({cache.fetched_bytes >> 20} MiB),"
        f" {cache.served} served again from the run's cache ({cache.served_bytes >> 20} MiB)",
        flush=True,
    )


if __name__ == "__main__":
    main()
