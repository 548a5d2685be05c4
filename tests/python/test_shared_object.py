"""The built file's outward form: its name, exports, imports and binding."""

import os
import re
import struct
import subprocess
import sys
import sysconfig
import zlib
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
from elftools.elf.segments import Segment

import crc_reference
import ruvelcrc

pytestmark = pytest.mark.form

MODULE_FILE = Path(ruvelcrc.__file__ or "")

INTERPRETER_IMPORTS = {"PyModule_Create2", "PyArg_ParseTuple", "Py_BuildValue"}
# A free-threaded interpreter's file also declares that it runs without the
# lock, and releases the module, by the reference-count helpers of that build,
# if the declaration fails.
FREE_THREADED_IMPORTS = {
    "PyUnstable_Module_SetGIL",
    "_Py_DecRefShared",
    "_Py_MergeZeroLocalRefcount",
}
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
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


# ELF machine of each processor the module is built for, by the first part of
# the interpreter's triplet: its multiarch name where it has one (Debian's,
# pyenv's), else the GNU host type that every CPython build records.
MACHINES = {
    "x86_64": "EM_X86_64",
    "i386": "EM_386",
    "aarch64": "EM_AARCH64",
    "arm": "EM_ARM",
    "powerpc64le": "EM_PPC64",
    "riscv64": "EM_RISCV",
    "s390x": "EM_S390",
}
TRIPLET = sysconfig.get_config_var("MULTIARCH") or sysconfig.get_config_var("HOST_GNU_TYPE") or ""
# A GNU host type may name the revision (armv7l, i686) where multiarch says arm or i386.
PROCESSOR = re.sub(r"^i[3-6]86$", "i386", re.sub(r"^arm(v\d+l)?$", "arm", TRIPLET.split("-")[0]))
IS_ARM32_HARD_FLOAT = PROCESSOR == "arm" and TRIPLET.endswith("hf")


# Set by whoever built or installed the file: the stable-ABI build is named for
# every CPython from 3.13 on, the default build for this interpreter alone.
STABLE_ABI = os.environ.get("RUVELCRC_STABLE_ABI") == "1"


def test_file_is_named_for_this_interpreter() -> None:
    suffix = ".abi3.so" if STABLE_ABI else sysconfig.get_config_var("EXT_SUFFIX")
    assert MODULE_FILE.name == "ruvelcrc" + suffix


def test_file_is_built_for_this_processor(elf: ELFFile) -> None:
    assert PROCESSOR in MACHINES, f"no ELF machine known for this interpreter's {TRIPLET!r}"
    assert elf["e_machine"] == MACHINES[PROCESSOR]
    assert elf.elfclass == (64 if sys.maxsize > 2**32 else 32)
    assert elf.little_endian == (sys.byteorder == "little")


@pytest.mark.skipif(not IS_ARM32_HARD_FLOAT, reason="32-bit ARM hard-float only")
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


def test_debug_information_is_found_by_build_id(elf: ELFFile) -> None:
    debug_root = os.environ.get("RUVELCRC_DEBUG_ROOT")
    if debug_root is None:
        pytest.skip("RUVELCRC_DEBUG_ROOT is not set: an installed module ships without it")
    # Where gdb and Debian's -dbgsym packages look: .build-id/XX/YYYY.debug.
    build_id = _build_id(elf)
    debug_path = Path(debug_root) / ".build-id" / build_id[:2] / f"{build_id[2:]}.debug"
    assert debug_path.is_file(), f"no debug file at {debug_path}"

    # gdb also finds the file by the debuglink: its name, then the file's CRC.
    link = elf.get_section_by_name(".gnu_debuglink")
    assert link is not None, "no .gnu_debuglink"
    name, _, rest = link.data().partition(b"\0")
    crc_layout = "<I" if elf.little_endian else ">I"
    (linked_crc,) = struct.unpack(crc_layout, rest[-4:])
    assert name.decode() == debug_path.name
    assert linked_crc == zlib.crc32(debug_path.read_bytes())

    with debug_path.open("rb") as stream:
        debug = ELFFile(stream)
        assert _build_id(debug) == build_id
        units = {
            Path(cu.get_top_DIE().attributes["DW_AT_name"].value.decode()).as_posix()
            for cu in debug.get_dwarf_info().iter_CUs()
        }
    assert units >= {"module/ruvelcrc.cpp", "checksum/crc32.cpp"}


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
    # Protected: our own references stay bound to our table whatever else is loaded.
    assert table["st_other"]["visibility"] == "STV_PROTECTED"
    assert table["st_size"] == 1024
    section = elf.get_section(table["st_shndx"])
    assert section["sh_flags"] & 0x1 == 0, f"CRCTABLE is in writable {section.name}"


def test_imports_only_the_three_interpreter_functions(elf: ELFFile) -> None:
    undefined = [s for s in _dynamic_symbols(elf) if s["st_shndx"] == "SHN_UNDEF"]
    strong = {s.name for s in undefined if s["st_info"]["bind"] == "STB_GLOBAL"}
    weak = {s.name for s in undefined if s["st_info"]["bind"] == "STB_WEAK"}
    assert strong == INTERPRETER_IMPORTS | (FREE_THREADED_IMPORTS if FREE_THREADED else set())
    assert weak <= START_UP_WEAK_IMPORTS


def test_needs_no_library(elf: ELFFile) -> None:
    dynamic = elf.get_section_by_name(".dynamic")
    assert isinstance(dynamic, DynamicSection)
    assert list(dynamic.iter_tags("DT_NEEDED")) == []


def test_table_references_are_bound_inside_the_file(elf: ELFFile) -> None:
    # By index: pyelftools makes a new section object on every look-up.
    (dynsym_index,) = [i for i, s in enumerate(elf.iter_sections()) if s.name == ".dynsym"]
    dynsym = elf.get_section(dynsym_index)
    assert isinstance(dynsym, SymbolTableSection)
    relocations = [
        section
        for section in elf.iter_sections()
        if isinstance(section, RelocationSection) and section["sh_link"] == dynsym_index
    ]
    assert relocations, "no dynamic relocations at all: the check below would prove nothing"
    relocated = {
        dynsym.get_symbol(reloc["r_info_sym"]).name
        for section in relocations
        for reloc in section.iter_relocations()
    }
    assert "CRCTABLE" not in relocated


def _segments(elf: ELFFile, kind: str) -> list[Segment]:
    return [segment for segment in elf.iter_segments() if segment["p_type"] == kind]


def test_loader_binds_at_load_time_and_keeps_the_stack_non_executable(elf: ELFFile) -> None:
    # Without PT_GNU_STACK, or with it executable, loading the module would make
    # the whole process's stack executable.
    (stack,) = _segments(elf, "PT_GNU_STACK")
    assert stack["p_flags"] & 0x1 == 0, "executable stack"
    # Everything bound before the first call, then made read-only.
    assert _segments(elf, "PT_GNU_RELRO"), "no RELRO"
    dynamic = elf.get_section_by_name(".dynamic")
    assert isinstance(dynamic, DynamicSection)
    flags = {tag.entry.d_tag: tag["d_val"] for tag in dynamic.iter_tags()}
    df_bind_now, df_1_now = 0x8, 0x1
    assert flags.get("DT_FLAGS", 0) & df_bind_now or flags.get("DT_FLAGS_1", 0) & df_1_now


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
