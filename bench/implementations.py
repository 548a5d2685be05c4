"""Every implementation the Python benchmark times, each computing this checksum.

Peers that take only bytes get a str's UTF-8 form encoded by the caller, as a
user would. The PyPI libraries take the tag and length bytes as a first call
whose register seeds the second, which needs no copy of the data.
"""

import binascii
import importlib
import zlib
from collections.abc import Callable

import anycrc
import crcmod
import fastcrc
import interface_floor

import ruvelcrc

type Checksum = Callable[[str | bytes, int], int]

POLYNOMIAL = 0x04C1_1DB7


def _table() -> list[int]:
    table = []
    for i in range(256):
        reg = i << 24
        for _ in range(8):
            reg = ((reg << 1) ^ POLYNOMIAL if reg & 0x8000_0000 else reg << 1) & 0xFFFF_FFFF
        table.append(reg)
    return table


_TABLE = _table()


def pure_python(data: str | bytes, tag: int) -> int:
    """What a user without the module would write: the same table, in Python."""
    if isinstance(data, str):
        data = data.encode()
    table = _TABLE
    reg = table[tag & 0xFF]
    reg = table[(reg >> 24) ^ (len(data) & 0xFF)] ^ ((reg << 8) & 0xFFFF_FFFF)
    for byte in data:
        reg = table[(reg >> 24) ^ byte] ^ ((reg << 8) & 0xFFFF_FFFF)
    return reg - (1 << 32) if reg & 0x8000_0000 else reg


def _signed(reg: int) -> int:
    return reg - (1 << 32) if reg & 0x8000_0000 else reg


def _as_bytes(data: str | bytes) -> bytes:
    return data.encode() if isinstance(data, str) else data


_crcmod = crcmod.mkCrcFun(0x1_04C1_1DB7, initCrc=0, rev=False, xorOut=0)


def crcmod_c(data: str | bytes, tag: int) -> int:
    raw = _as_bytes(data)
    return _signed(_crcmod(raw, _crcmod(bytes((tag & 0xFF, len(raw) & 0xFF)))))


_anycrc = anycrc.CRC(width=32, poly=POLYNOMIAL, init=0, refin=False, refout=False, xorout=0)


def anycrc_crc(data: str | bytes, tag: int) -> int:
    raw = _as_bytes(data)
    return _signed(_anycrc.calc(raw, _anycrc.calc(bytes((tag & 0xFF, len(raw) & 0xFF)))))


# CRC-32/MPEG-2 with its initial value replaced is this checksum.
_mpeg_2 = fastcrc.crc32.mpeg_2


def fastcrc_crc(data: str | bytes, tag: int) -> int:
    raw = _as_bytes(data)
    return _signed(_mpeg_2(raw, _mpeg_2(bytes((tag & 0xFF, len(raw) & 0xFF)), 0)))


def crcmod_uses_its_c_extension() -> bool:
    # crcmod falls back to pure Python silently when its extension fails to load.
    return bool(importlib.import_module("crcmod.crcmod")._usingExtension)


# name -> (callable, computes this checksum)
IMPLEMENTATIONS: dict[str, tuple[Checksum, bool]] = {
    "ruvelcrc": (ruvelcrc.crc32, True),
    "interface floor": (interface_floor.crc32, False),
    "crcmod (C)": (crcmod_c, True),
    "anycrc": (anycrc_crc, True),
    "fastcrc": (fastcrc_crc, True),
    "zlib.crc32": (lambda data, tag: zlib.crc32(_as_bytes(data), tag & 0xFF), False),
    "binascii.crc32": (lambda data, tag: binascii.crc32(_as_bytes(data), tag & 0xFF), False),
    "pure Python": (pure_python, True),
}
