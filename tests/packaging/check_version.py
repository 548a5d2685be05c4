"""Fails unless the project's one version, pyproject.toml's, tells the truth
about the tree and names every artefact made from it.

- CHANGELOG.md opens with an "Unreleased" section, then one section per
  release, newest first, each headed "VERSION (YYYY-MM-DD)".
- With nothing under "Unreleased", the version is the newest release's.
  With changes there, it is a development release (X.Y.Z.devN) of a version
  above the newest release, so that no two different builds share a name.
- debian/changelog's newest entry is the same version, in Debian's spelling
  (a development release X.Y.Z.devN is X.Y.Z~devN, which sorts before X.Y.Z).
- RELEASES records each release of CHANGELOG.md with the commit that shipped
  it, and at that commit pyproject.toml holds that version; only the newest
  release may be missing, while it lands (no commit can name itself).
- Every artefact given is named for the version: sdists and wheels by their
  file names, Debian packages by their upstream version.

Usage: python tests/packaging/check_version.py [ARTEFACT]...
"""

import re
import subprocess
import sys
import tomllib
from pathlib import Path

from packaging.utils import parse_sdist_filename, parse_wheel_filename
from packaging.version import Version

ROOT = Path(__file__).resolve().parents[2]
RELEASE_HEADING = re.compile(r"## (\S+) \((\d{4}-\d{2}-\d{2})\)")


def changelog_state(text: str) -> tuple[bool, list[Version]]:
    """Whether "Unreleased" lists changes, and the releases, newest first."""
    sections = re.split(r"^(?=## )", text, flags=re.MULTILINE)[1:]
    if not sections or sections[0].splitlines()[0] != "## Unreleased":
        raise SystemExit('CHANGELOG.md: the first section is not "## Unreleased"')
    unreleased = any(line.startswith("- ") for line in sections[0].splitlines())
    releases = []
    for section in sections[1:]:
        heading = section.splitlines()[0]
        if (match := RELEASE_HEADING.fullmatch(heading)) is None:
            raise SystemExit(f"CHANGELOG.md: {heading!r} is not '## VERSION (YYYY-MM-DD)'")
        releases.append(Version(match.group(1)))
    if releases != sorted(releases, reverse=True):
        raise SystemExit("CHANGELOG.md: releases are not newest first")
    return unreleased, releases


def check_releases(releases: list[Version]) -> None:
    """RELEASES against CHANGELOG.md's releases (newest first) and history."""
    recorded: dict[Version, str] = {}
    for line in (ROOT / "RELEASES").read_text().splitlines():
        if line and not line.startswith("#"):
            name, commit = line.split()
            recorded[Version(name)] = commit
    expected = set(releases) if releases[0] in recorded else set(releases[1:])
    if set(recorded) != expected:
        raise SystemExit(
            f"RELEASES records {sorted(map(str, recorded))}, "
            f"CHANGELOG.md's releases are {sorted(map(str, releases))}"
        )
    shallow = subprocess.run(
        ["git", "-C", str(ROOT), "rev-parse", "--is-shallow-repository"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.strip()
    if shallow == "true":
        print("RELEASES: a shallow clone holds no release's commit: their versions are not checked")
        return
    for release, commit in recorded.items():
        shown = subprocess.run(
            ["git", "-C", str(ROOT), "show", f"{commit}:pyproject.toml"],
            capture_output=True,
            text=True,
            check=False,
        )
        if shown.returncode != 0:
            raise SystemExit(
                f"RELEASES: {release}'s commit {commit} is not in this repository: "
                f"{shown.stderr.strip()}"
            )
        if Version(tomllib.loads(shown.stdout)["project"]["version"]) != release:
            raise SystemExit(f"RELEASES: at {commit} pyproject.toml is not at {release}")


def artefact_version(path: Path) -> Version:
    name = path.name
    if name.endswith(".whl"):
        return parse_wheel_filename(name)[1]
    if name.endswith(".tar.gz"):
        return parse_sdist_filename(name)[1]
    if name.endswith((".deb", ".changes", ".buildinfo", ".dsc")):
        # PACKAGE_UPSTREAM[-REVISION]_ARCH.deb; Debian writes .devN as ~devN.
        upstream = name.split("_")[1].rsplit("-", 1)[0]
        return Version(upstream.replace("~", "."))
    raise SystemExit(f"{name}: not an artefact this check knows")


def debian_version(version: Version) -> str:
    return str(version).replace(".dev", "~dev")


def main() -> None:
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())
    version = Version(project["project"]["version"])
    heading = (ROOT / "debian" / "changelog").read_text().splitlines()[0]
    if (match := re.match(r"ruvelcrc \((\S+)\) ", heading)) is None:
        raise SystemExit(f"debian/changelog: {heading!r} names no version of ruvelcrc")
    if match.group(1) != debian_version(version):
        raise SystemExit(
            f"debian/changelog is at {match.group(1)}, the project at {debian_version(version)}"
        )
    unreleased, releases = changelog_state((ROOT / "CHANGELOG.md").read_text())
    newest = releases[0] if releases else None
    if unreleased:
        if not version.is_devrelease or (newest is not None and version <= newest):
            raise SystemExit(
                f"CHANGELOG.md lists unreleased changes, so the version must be a "
                f"development release above {newest}, not {version}"
            )
    elif version != newest:
        raise SystemExit(f"nothing is unreleased, so the version must be {newest}, not {version}")
    if releases:
        check_releases(releases)
    for artefact in map(Path, sys.argv[1:]):
        if artefact_version(artefact) != version:
            raise SystemExit(f"{artefact.name} is not named for version {version}")
    print(f"version {version}: CHANGELOG.md and {len(sys.argv) - 1} artefacts agree")


if __name__ == "__main__":
    main()
