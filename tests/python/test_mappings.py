"""How the running kernel maps the imported module: each page as the file's
program headers ask, the table read-only, nothing writable and executable, and
a stack that is not executable."""

import os
from pathlib import Path
from typing import NamedTuple

import pytest
from elftools.elf.elffile import ELFFile
from elftools.elf.sections import SymbolTableSection
from elftools.elf.segments import Segment

import ruvelcrc

MAPS = Path("/proc/self/maps")
MODULE_FILE = Path(ruvelcrc.__file__ or "").resolve()
PAGE = os.sysconf("SC_PAGE_SIZE")
PF_X, PF_W, PF_R = 1, 2, 4

pytestmark = pytest.mark.skipif(not MAPS.exists(), reason="no /proc/self/maps")


class Mapping(NamedTuple):
    start: int
    end: int
    perms: str
    path: str


def _mappings() -> list[Mapping]:
    rows = []
    for line in MAPS.read_text().splitlines():
        fields = line.split(maxsplit=5)
        start, end = (int(address, 16) for address in fields[0].split("-"))
        rows.append(Mapping(start, end, fields[1][:3], fields[5] if len(fields) > 5 else ""))
    return rows


def _floor(address: int) -> int:
    return address - address % PAGE


class Loaded(NamedTuple):
    base: int
    loads: list[Segment]
    relro: list[Segment]
    symbols: dict[str, int]


@pytest.fixture(scope="module")
def loaded() -> Loaded:
    with MODULE_FILE.open("rb") as stream:
        elf = ELFFile(stream)
        segments = list(elf.iter_segments())
        loads = [s for s in segments if s["p_type"] == "PT_LOAD"]
        relro = [s for s in segments if s["p_type"] == "PT_GNU_RELRO"]
        dynsym = elf.get_section_by_name(".dynsym")
        assert isinstance(dynsym, SymbolTableSection)
        symbols = {
            s.name: s["st_value"]
            for s in dynsym.iter_symbols()
            if s.name and s["st_shndx"] != "SHN_UNDEF"
        }
    # The module's lowest mapping holds its first segment's first page.
    first = min(m.start for m in _mappings() if m.path == str(MODULE_FILE))
    return Loaded(first - _floor(loads[0]["p_vaddr"]), loads, relro, symbols)


def _perms_at(address: int) -> str:
    (mapping,) = [m for m in _mappings() if m.start <= address < m.end]
    return mapping.perms


def _expected(flags: int, writable: bool) -> str:
    return (
        ("r" if flags & PF_R else "-")
        + ("w" if flags & PF_W and writable else "-")
        + ("x" if flags & PF_X else "-")
    )


def test_each_page_has_the_protection_its_segment_asks(loaded: Loaded) -> None:
    # After relocation the loader makes the whole pages of the RELRO range
    # read-only; a page that two segments share is left out.
    protected = [
        (_floor(loaded.base + r["p_vaddr"]), _floor(loaded.base + r["p_vaddr"] + r["p_memsz"]))
        for r in loaded.relro
    ]
    pages: dict[int, list[Segment]] = {}
    for segment in loaded.loads:
        start = loaded.base + segment["p_vaddr"]
        for page in range(_floor(start), start + segment["p_memsz"], PAGE):
            pages.setdefault(page, []).append(segment)
    checked = 0
    for page, segments in sorted(pages.items()):
        if len(segments) > 1:
            continue
        writable = not any(low <= page < high for low, high in protected)
        offset = hex(page - loaded.base)
        assert _perms_at(page) == _expected(segments[0]["p_flags"], writable), offset
        checked += 1
    assert checked >= len(loaded.loads)


def test_code_runs_and_the_table_is_read_only(loaded: Loaded) -> None:
    # ARM links read-only data into the code's segment, x86-64 into its own.
    assert _perms_at(loaded.base + loaded.symbols["PyInit_ruvelcrc"]) == "r-x"
    assert _perms_at(loaded.base + loaded.symbols["CRCTABLE"]) in ("r--", "r-x")


def test_no_page_of_the_module_is_writable_and_executable(loaded: Loaded) -> None:
    end = loaded.base + max(s["p_vaddr"] + s["p_memsz"] for s in loaded.loads)
    spans = [m for m in _mappings() if m.start < end and m.end > loaded.base]
    assert [m for m in spans if "w" in m.perms and "x" in m.perms] == []


def test_stack_is_not_executable() -> None:
    (stack,) = [m for m in _mappings() if m.path == "[stack]"]
    assert "x" not in stack.perms
