"""crc32 returns the tagged checksum, read as a signed 32-bit int."""

from collections.abc import Callable

import pytest
from hypothesis import given
from hypothesis import strategies as st

import crc_reference
import ruvelcrc
from argument_kinds import INT32_MAX, INT32_MIN, BytesSubclass, StrSubclass

# (data, tag, result): published values, and cases a C-string or signed-char
# slip would get wrong.
KNOWN: tuple[tuple[bytes, int, int], ...] = (
    (b"", 0, 0),
    (b"", 1, -770063908),
    (b"abc", 0, 1281395682),
    (b"abc", 77, 1656384436),
    (b"abc", 256, 1281395682),
    (b"123456789", 0, 514874620),
    ("é".encode(), 0, 1635128328),
    (b"\xff\x00\x80", 511, -1884000850),
    (b"A" * 300, -1, -1533887075),
    (b"\x00" * 256, 0, 0),
    (b"a\x00b", 0, -1984540112),
    (bytes(range(0x80, 0x100)), 5, 1623922938),
)

# Every type of data the module accepts, built from the bytes it checksums.
DATA_TYPES: dict[str, Callable[[bytes], str | bytes]] = {
    "bytes": bytes,
    "bytes_subclass": BytesSubclass,
    "str": bytes.decode,
    "str_subclass": lambda data: StrSubclass(data.decode()),
}


def _valid_utf8(data: bytes) -> bool:
    try:
        data.decode()
    except UnicodeDecodeError:
        return False
    return True


@pytest.mark.parametrize(
    ("data_type", "data", "tag", "result"),
    [
        pytest.param(name, data, tag, result, id=f"{name}-{len(data)}-{tag}")
        for name in DATA_TYPES
        for data, tag, result in KNOWN
        if name.startswith("bytes") or _valid_utf8(data)
    ],
)
def test_known_values(data_type: str, data: bytes, tag: int, result: int) -> None:
    assert crc_reference.crc32(data, tag) == result
    assert ruvelcrc.crc32(DATA_TYPES[data_type](data), tag) == result


def test_text_is_checksummed_as_its_utf8_form() -> None:
    text = "é\x00 \U0001f600 ÿ"
    assert ruvelcrc.crc32(text, 3) == ruvelcrc.crc32(text.encode(), 3)


@pytest.mark.parametrize(
    "tags",
    [(0, 256, -256, INT32_MIN), (255, -1, 511, INT32_MAX), (1, True, 257, -255)],
    ids=["low_byte_00", "low_byte_ff", "low_byte_01"],
)
def test_only_the_low_byte_of_the_tag_counts(tags: tuple[int, ...]) -> None:
    assert len({ruvelcrc.crc32(b"tagged", tag) for tag in tags}) == 1


@pytest.mark.parametrize("size", [256, 512, 65536])
def test_length_byte_wraps_but_every_byte_counts(size: int) -> None:
    # From register 0 zero bytes keep it 0, so only a length byte of 0 gives 0.
    assert ruvelcrc.crc32(b"\x00" * size, 0) == 0
    assert ruvelcrc.crc32(b"\x00" * (size - 1) + b"\x01", 0) != 0


@given(st.binary(max_size=600), st.integers(INT32_MIN, INT32_MAX))
def test_bytes_match_reference(data: bytes, tag: int) -> None:
    result = ruvelcrc.crc32(data, tag)
    assert result == crc_reference.crc32(data, tag)
    assert (result & 0xFFFF_FFFF) == crc_reference.register(data, tag)


@given(st.text(st.characters(codec="utf-8"), max_size=200), st.integers(INT32_MIN, INT32_MAX))
def test_text_matches_reference(text: str, tag: int) -> None:
    assert ruvelcrc.crc32(text, tag) == crc_reference.crc32(text.encode(), tag)
