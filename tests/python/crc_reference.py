"""A slow pure-Python reference for the tagged checksum, bit by bit."""

GENERATOR = 0x1_04C1_1DB7


def remainder(message: bytes) -> int:
    """The message times x^32, mod the generator: its bits shifted in one at a time."""
    value = 0
    for byte in message + bytes(4):
        for bit in range(7, -1, -1):
            value = (value << 1) | ((byte >> bit) & 1)
            if value >> 32:
                value ^= GENERATOR
    return value


def register(data: bytes, tag: int) -> int:
    """The unsigned register after the tag byte, the length byte and the data."""
    return remainder(bytes([tag & 0xFF, len(data) & 0xFF]) + data)


def signed(reg: int) -> int:
    """The register as the module returns it: its signed 32-bit reading."""
    return reg - (1 << 32) if reg & 0x8000_0000 else reg


def crc32(data: bytes, tag: int) -> int:
    return signed(register(data, tag))


TABLE: tuple[int, ...] = tuple(remainder(bytes([i])) for i in range(256))
