"""A typed caller that uses crc32 as documented: mypy must accept it."""

import ruvelcrc


def frame_checksum(payload: bytes, channel: int) -> int:
    return ruvelcrc.crc32(payload, channel) & 0xFFFF_FFFF


def label_checksum(label: str) -> int:
    result: int = ruvelcrc.crc32(label, 0)
    return result
