"""Fails unless a python3-ruvelcrc package holds exactly one module file for
each CPython release given (those its Debian supports, `py3versions -sv`),
each named for that release and the package's architecture, and depends on
exactly that range of python3, as dh_python3 derives it from the files.

Usage: python3 tests/packaging/check_deb_modules.py DEB VERSION...
   e.g. ... dist/debian/amd64/python3-ruvelcrc_0.4.0_amd64.deb 3.13
"""

import re
import subprocess
import sys

DIST_PACKAGES = "./usr/lib/python3/dist-packages/"


def deb_output(*args: str) -> str:
    return subprocess.run(["dpkg-deb", *args], check=True, capture_output=True, text=True).stdout


def main() -> None:
    deb, versions = sys.argv[1], sorted(sys.argv[2:], key=lambda v: tuple(map(int, v.split("."))))
    if not versions:
        raise SystemExit("usage: check_deb_modules.py DEB VERSION...")
    arch = deb_output("--field", deb, "Architecture").strip()
    triplet = subprocess.run(
        ["dpkg-architecture", "-a", arch, "-qDEB_HOST_MULTIARCH"],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.strip()
    listed = [line.split()[-1] for line in deb_output("--contents", deb).splitlines()]
    modules = sorted(path.removeprefix(DIST_PACKAGES) for path in listed if path.endswith(".so"))
    expected = sorted(f"ruvelcrc.cpython-{v.replace('.', '')}-{triplet}.so" for v in versions)
    if modules != expected:
        raise SystemExit(f"{deb}: module files {modules}, expected {expected}")

    depends = deb_output("--field", deb, "Depends").strip()
    oldest, newest = versions[0], versions[-1]
    major, minor = newest.split(".")
    expected_range = {f"python3 (>= {oldest}~)", f"python3 (<< {major}.{int(minor) + 1})"}
    if not expected_range <= set(re.split(r",\s*", depends)):
        raise SystemExit(f"{deb}: Depends {depends!r} lacks {sorted(expected_range)}")
    print(f"{deb}: {', '.join(modules)}; Depends: {depends}")


if __name__ == "__main__":
    main()
