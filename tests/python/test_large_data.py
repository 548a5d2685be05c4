"""Large buffers: the whole count goes through, with no 32-bit truncation.

The expected values come from the CRC's algebra, not from a byte loop: the
register is the message polynomial times x^32 mod the generator, and a message
that is zero but for a few bytes is a sum of a few monomials.
"""

import os
import sys

import pytest

import crc_reference
import ruvelcrc

GENERATOR = crc_reference.GENERATOR
MEMORY = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")


def needs_memory(amount: int) -> pytest.MarkDecorator:
    # The kernel refuses one buffer larger than its memory (by default), so a
    # small machine, such as a device with 1 GiB, cannot lend these.
    return pytest.mark.skipif(
        amount > MEMORY, reason=f"needs {amount / 2**30:.1f} GiB of memory, has {MEMORY >> 20} MiB"
    )


def multiply(a: int, b: int) -> int:
    """Product of two polynomials mod the generator."""
    product = 0
    while b:
        if b & 1:
            product ^= a
        b >>= 1
        a <<= 1
        if a >> 32:
            a ^= GENERATOR
    return product


def x_power(exponent: int) -> int:
    """x^exponent mod the generator, by squaring."""
    result, base = 1, 2
    while exponent:
        if exponent & 1:
            result = multiply(result, base)
        base = multiply(base, base)
        exponent >>= 1
    return result


def sparse_register(size: int, tag: int, bytes_at: dict[int, int]) -> int:
    """Register of `size` data bytes, zero except bytes_at[position]."""
    message_length = size + 2
    terms = {0: tag & 0xFF, 1: size & 0xFF} | {2 + pos: value for pos, value in bytes_at.items()}
    register = 0
    for position, value in terms.items():
        # Byte `position` of the message stands at x^(8 * bytes after it + 32).
        register ^= multiply(value, x_power(8 * (message_length - 1 - position) + 32))
    return register


def sparse_data(size: int, bytes_at: dict[int, int]) -> bytes:
    data = bytearray(size)
    for position, value in bytes_at.items():
        data[position] = value
    return bytes(data)


def test_algebra_agrees_with_the_reference_on_small_buffers() -> None:
    bytes_at = {0: 0xA5, 3: 0x80, 9: 0xFF}
    data = sparse_data(10, bytes_at)
    assert sparse_register(10, 300, bytes_at) == crc_reference.register(data, 300)


@needs_memory(2 * ((1 << 30) + 5))  # the bytearray and its copy, both written
@pytest.mark.skipif(sys.maxsize < 2**32, reason="needs a 64-bit address space")
def test_one_gibibyte() -> None:
    size = (1 << 30) + 5
    bytes_at = {0: 0xA5, size // 2: 0x01, size - 1: 0x5A}
    data = sparse_data(size, bytes_at)
    expected = crc_reference.signed(sparse_register(size, -1, bytes_at))
    assert ruvelcrc.crc32(data, -1) == expected


@pytest.mark.skipif(sys.maxsize < 2**32, reason="needs a 64-bit address space")
@pytest.mark.skipif(
    "RUVELCRC_SANITIZED" in os.environ,
    reason="costly under AddressSanitizer, which backs every byte of a 4 GiB buffer with memory",
)
@pytest.mark.parametrize(
    "size",
    [
        # An int count goes negative; a 32-bit one sees 5 or 3.
        pytest.param(size, marks=needs_memory(size), id=name)
        for size, name in [((1 << 31) + 5, "above_2_gib"), ((1 << 32) + 3, "above_4_gib")]
    ],
)
def test_counts_that_need_more_than_32_bits(size: int) -> None:
    # bytes(n) is zero-filled by the allocator: reading it maps the shared zero
    # page, so even 4 GiB stays cheap in memory.
    data = bytes(size)
    assert ruvelcrc.crc32(data, 7) == crc_reference.signed(sparse_register(size, 7, {}))


@pytest.mark.big
@pytest.mark.skipif(os.environ.get("RUVELCRC_BIG_TESTS") != "1", reason="set RUVELCRC_BIG_TESTS=1")
@pytest.mark.skipif(sys.maxsize < 2**32, reason="needs a 64-bit address space")
def test_more_than_four_gibibytes() -> None:
    size = (1 << 32) + 3  # a 32-bit count would see 3 bytes
    bytes_at = {0: 0x11, size - 1: 0x22}
    data = sparse_data(size, bytes_at)
    expected = crc_reference.signed(sparse_register(size, 5, bytes_at))
    assert ruvelcrc.crc32(data, 5) == expected
