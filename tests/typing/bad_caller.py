"""Calls that break crc32's signature: mypy must report each marked line."""

import ruvelcrc

ruvelcrc.crc32(b"abc", 1.5)  # E: float tag
ruvelcrc.crc32(b"abc", tag=0)  # E: keyword argument
ruvelcrc.crc32(bytearray(b"abc"), 0)  # E: bytearray data
ruvelcrc.crc32(memoryview(b"abc"), 0)  # E: memoryview data
text: str = ruvelcrc.crc32("abc", 0)  # E: the result is an int
