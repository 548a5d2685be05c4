def crc32(data: str | bytes, tag: int, /) -> int:
    """Ruvel's CRC32 of data (a str counts as its UTF-8 form), as a signed 32-bit int."""
