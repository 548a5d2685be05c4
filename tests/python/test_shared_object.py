"""The built file's outward form: its name, exports, imports and binding."""

import os
import struct
import subprocess
import sys
import sysconfig
from collections.abc import Iterator
from pathlib import Path

import pytest
from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from elftools.elf.relocation import RelocationSection
from elftools.elf.sections import (
    ARMAttributesSection,
    NoteSection,
    Symbol,
    SymbolTableSection,
)

import crc_reference
import ruvelcrc

pytestmark = pytest.mark.form

MODULE_FILE = Path(ruvelcrc.__file__ or "")

INTERPRETER_IMPORTS = {"PyModule_Create2", "PyArg_ParseTuple", "Py_BuildValue"}
# What crtbeginS.o and crti.o leave behind, weak so that they bind to nothing.
START_UP_WEAK_IMPORTS = {
    "__cxa_finalize",
    "__gmon_start__",
    "_ITM_deregisterTMCloneTable",
    "_ITM_registerTMCloneTable",
}


@pytest.fixture(scope="module")
def elf() -> Iterator[ELFFile]:
    with MODULE_FILE.open("rb") as stream:
        yield ELFFile(stream)


def _dynamic_symbols(elf: ELFFile) -> list[Symbol]:
    dynsym = elf.get_section_by_name(".dynsym")
    assert isinstance(dynsym, SymbolTableSection)
    # Linkers also list LOCAL section symbols here; only GLOBAL and WEAK bind.
    return [s for s in dynsym.iter_symbols() if s["st_info"]["bind"] in ("STB_GLOBAL", "STB_WEAK")]


# ELF machine of each platform the module is built for, by multiarch triplet.
MACHINES = {
    "x86_64-linux-gnu": "EM_X86_64",
    "aarch64-linux-gnu": "EM_AARCH64",
    "arm-linux-gnueabihf": "EM_ARM",
}
IS_ARM32 = sysconfig.get_config_var("MULTIARCH") == "arm-linux-gnueabihf"


def test_file_is_named_for_this_interpreter() -> None:
    assert MODULE_FILE.name == "ruvelcrc" + sysconfig.get_config_var("EXT_SUFFIX")


def test_file_is_built_for_this_processor(elf: ELFFile) -> None:
    assert elf["e_machine"] == MACHINES[sysconfig.get_config_var("MULTIARCH")]
    assert elf.elfclass == (64 if sys.maxsize > 2**32 else 32)
    assert elf.little_endian == (sys.byteorder == "little")


@pytest.mark.skipif(not IS_ARM32, reason="32-bit ARM only")
def test_arm_file_is_armv7_a_hard_float(elf: ELFFile) -> None:
    eabi_version, hard_float = elf["e_flags"] >> 24, elf["e_flags"] & 0x400
    assert (eabi_version, hard_float) == (5, 0x400)
    section = elf.get_section_by_name(".ARM.attributes")
    assert isinstance(section, ARMAttributesSection)
    attributes = {
        attribute.tag: attribute.value
        for subsection in section.iter_subsections()
        for subsubsection in subsection.iter_subsubsections()
        for attribute in subsubsection.iter_attributes()
    }
    assert attributes["TAG_CPU_ARCH"] == 10  # ARM v7
    assert attributes["TAG_CPU_ARCH_PROFILE"] == ord("A")  # application profile
    assert attributes["TAG_ABI_VFP_ARGS"] == 1  # arguments in VFP registers


def _build_id(elf: ELFFile) -> str:
    section = elf.get_section_by_name(".note.gnu.build-id")
    assert isinstance(section, NoteSection), "no build-id"
    (note,) = [n for n in section.iter_notes() if n["n_type"] == "NT_GNU_BUILD_ID"]
    return str(note["n_desc"])


def test_file_is_stripped_and_carries_a_build_id(elf: ELFFile) -> None:
    names = {section.name for section in elf.iter_sections()}
    assert ".symtab" not in names
    assert not {name for name in names if name.startswith(".debug")}
    assert _build_id(elf)


def test_debug_information_lies_beside_the_built_file(elf: ELFFile) -> None:
    debug_file = os.environ.get("RUVELCRC_DEBUG_FILE")
    if debug_file is None:
        pytest.skip("RUVELCRC_DEBUG_FILE is not set: an installed module ships without it")
    assert Path(debug_file) == MODULE_FILE.with_name(MODULE_FILE.name + ".debug")
    with Path(debug_file).open("rb") as stream:
        debug = ELFFile(stream)
        assert _build_id(debug) == _build_id(elf)
        assert debug.get_section_by_name(".debug_info") is not None


def test_table_in_the_file_is_the_crc_table(elf: ELFFile) -> None:
    (table,) = [s for s in _dynamic_symbols(elf) if s.name == "CRCTABLE"]
    section = elf.get_section(table["st_shndx"])
    offset = table["st_value"] - section["sh_addr"]
    stored = section.data()[offset : offset + table["st_size"]]
    layout = "<256I" if elf.little_endian else ">256I"
    assert struct.unpack(layout, stored) == crc_reference.TABLE


def test_exports_exactly_the_init_function_and_the_table(elf: ELFFile) -> None:
    defined = {s.name: s for s in _dynamic_symbols(elf) if s["st_shndx"] != "SHN_UNDEF"}
    assert sorted(defined) == ["CRCTABLE", "PyInit_ruvelcrc"]

    init = defined["PyInit_ruvelcrc"]
    assert (init["st_info"]["type"], init["st_info"]["bind"]) == ("STT_FUNC", "STB_GLOBAL")

    table = defined["CRCTABLE"]
    assert (table["st_info"]["type"], table["st_info"]["bind"]) == ("STT_OBJECT", "STB_GLOBAL")
    assert table["st_size"] == 1024
    section = elf.get_section(table["st_shndx"])
    assert section["sh_flags"] & 0x1 == 0, f"CRCTABLE is in writable {section.name}"


def test_imports_only_the_three_interpreter_functions(elf: ELFFile) -> None:
    undefined = [s for s in _dynamic_symbols(elf) if s["st_shndx"] == "SHN_UNDEF"]
    strong = {s.name for s in undefined if s["st_info"]["bind"] == "STB_GLOBAL"}
    weak = {s.name for s in undefined if s["st_info"]["bind"] == "STB_WEAK"}
    assert strong == INTERPRETER_IMPORTS
    assert weak <= START_UP_WEAK_IMPORTS


def test_needs_no_library(elf: ELFFile) -> None:
    dynamic = elf.get_section_by_name(".dynamic")
    assert isinstance(dynamic, DynamicSection)
    assert list(dynamic.iter_tags("DT_NEEDED")) == []


def test_table_references_are_bound_inside_the_file(elf: ELFFile) -> None:
    dynsym = elf.get_section_by_name(".dynsym")
    assert isinstance(dynsym, SymbolTableSection)
    relocated = {
        dynsym.get_symbol(reloc["r_info_sym"]).name
        for section in elf.iter_sections()
        if isinstance(section, RelocationSection) and elf.get_section(section["sh_link"]) is dynsym
        for reloc in section.iter_relocations()
    }
    assert "CRCTABLE" not in relocated


def test_a_second_crctable_in_the_process_changes_nothing() -> None:
    impostor = os.environ.get("RUVELCRC_IMPOSTOR")
    if impostor is None:
        pytest.skip("RUVELCRC_IMPOSTOR names no preloadable library with another CRCTABLE")
    probe = (
        "import ctypes, ruvelcrc\n"
        "seen = (ctypes.c_uint32 * 256).in_dll(ctypes.CDLL(None), 'CRCTABLE')[1]\n"
        "print(hex(seen), ruvelcrc.crc32(b'abc', 77))\n"
    )
    env = dict(os.environ, LD_PRELOAD=impostor)
    output = subprocess.run(
        [sys.executable, "-c", probe], env=env, check=True, capture_output=True, text=True
    ).stdout.split()
    assert output == ["0x0", str(crc_reference.crc32(b"abc", 77))]
