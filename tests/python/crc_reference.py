"""A slow pure-Python reference for the tagged checksum, bit by bit."""

GENERATOR = 0x1_04C1_1DB7


def register(data: bytes, tag: int) -> int:
    """The unsigned register: (tag byte, length byte, data) times x^32, mod the generator."""
    remainder = 0
    for byte in bytes([tag & 0xFF, len(data) & 0xFF]) + data + bytes(4):
        for bit in range(7, -1, -1):
            remainder = (remainder << 1) | ((byte >> bit) & 1)
            if remainder >> 32:
                remainder ^= GENERATOR
    return remainder


def signed(reg: int) -> int:
    """The register as the module returns it: its signed 32-bit reading."""
    return reg - (1 << 32) if reg & 0x8000_0000 else reg


def crc32(data: bytes, tag: int) -> int:
    return signed(register(data, tag))
