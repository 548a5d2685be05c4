"""What crc32 makes of its arguments, by CPython 3.13's rules for "s#i".

One table for every test that reasons about arguments. A call either
checksums some bytes with some tag, or raises an exception type; checking
follows the parser's order: the argument count and keywords, then data,
then tag.
"""

import array
import operator
from collections.abc import Callable
from dataclasses import dataclass, field

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1

type Taken = tuple[bytes, int]
type Outcome = Taken | type[Exception]


def _utf8(obj: object) -> bytes | type[Exception]:
    assert isinstance(obj, str)
    try:
        return obj.encode("utf-8")  # strict: a lone surrogate has no UTF-8 form
    except UnicodeEncodeError:
        return UnicodeEncodeError


def _buffer(obj: object) -> bytes | type[Exception]:
    assert isinstance(obj, bytes)
    return bytes(obj)


def _int32(obj: object) -> int | type[Exception]:
    if not hasattr(type(obj), "__index__"):
        return TypeError
    value = operator.index(obj)  # type: ignore[arg-type]
    return value if INT32_MIN <= value <= INT32_MAX else OverflowError


def _refused(_: object) -> type[Exception]:
    return TypeError


# First matching type wins. "s#" takes a str's UTF-8 form, and the bytes of a
# buffer only if its type cannot release a buffer: so bytearray, memoryview,
# array.array and every other buffer fall to the last row with non-buffers.
# "i" refuses floats before it tries __index__ (which int and bool have).
DATA_RULES: tuple[tuple[type, Callable[[object], bytes | type[Exception]]], ...] = (
    (str, _utf8),
    (bytes, _buffer),
    (object, _refused),
)

TAG_RULES: tuple[tuple[type, Callable[[object], int | type[Exception]]], ...] = (
    (float, _refused),
    (object, _int32),
)


def _first_rule[T](rules: tuple[tuple[type, Callable[[object], T]], ...], obj: object) -> T:
    return next(take(obj) for kind, take in rules if isinstance(obj, kind))


def outcome(args: tuple[object, ...], kwargs: dict[str, object] | None = None) -> Outcome:
    """The bytes and tag checksummed, or the exception type raised."""
    if kwargs or len(args) != 2:
        return TypeError
    data = _first_rule(DATA_RULES, args[0])
    if isinstance(data, type):
        return data
    tag = _first_rule(TAG_RULES, args[1])
    if isinstance(tag, type):
        return tag
    return data, tag


class Index:
    """An integer-like object that is not an int."""

    def __init__(self, value: int) -> None:
        self.value = value

    def __index__(self) -> int:
        return self.value


class StrSubclass(str):
    pass


class BytesSubclass(bytes):
    pass


@dataclass(frozen=True)
class Call:
    name: str
    args: tuple[object, ...]
    kwargs: dict[str, object] = field(default_factory=dict)
    # The bytes and tag checksummed, or the exception type raised: written
    # down, not computed, so that the rules above are checked against it too.
    expected: Outcome = TypeError


# Calls that show each rule once, each with what the user is told to expect.
EXAMPLE_CALLS: tuple[Call, ...] = (
    Call("no_arguments", ()),
    Call("data_only", (b"abc",)),
    Call("three_arguments", (b"abc", 0, 0)),
    Call("tag_by_keyword", (b"abc",), {"tag": 0}),
    Call("both_by_keyword", (), {"data": b"abc", "tag": 0}),
    Call("keyword_beside_both", (b"abc", 0), {"tag": 0}),
    Call("data_none", (None, 0)),
    Call("data_int", (3, 0)),
    Call("data_bytearray", (bytearray(b"abc"), 0)),
    Call("data_memoryview", (memoryview(b"abc"), 0)),
    Call("data_array", (array.array("B", b"abc"), 0)),
    Call("data_lone_surrogate", ("a\udc80", 0), expected=UnicodeEncodeError),
    Call("data_bytes_subclass", (BytesSubclass(b"abc"), 0), expected=(b"abc", 0)),
    Call("data_str_subclass", (StrSubclass("abc"), 0), expected=(b"abc", 0)),
    Call("data_text_e_acute", ("\u00e9", 0), expected=(b"\xc3\xa9", 0)),
    Call("bad_data_before_bad_tag", (None, 1.5)),
    Call("tag_float", (b"abc", 1.5)),
    Call("tag_integral_float", (b"abc", 1.0)),
    Call("tag_str", (b"abc", "1")),
    Call("tag_none", (b"abc", None)),
    Call("tag_bool", (b"abc", True), expected=(b"abc", 1)),
    Call("tag_index", (b"abc", Index(77)), expected=(b"abc", 77)),
    Call("tag_index_too_large", (b"abc", Index(2**31)), expected=OverflowError),
    Call("tag_int32_max", (b"abc", INT32_MAX), expected=(b"abc", INT32_MAX)),
    Call("tag_int32_min", (b"abc", INT32_MIN), expected=(b"abc", INT32_MIN)),
    Call("tag_2_pow_31", (b"abc", 2**31), expected=OverflowError),
    Call("tag_below_int32_min", (b"abc", INT32_MIN - 1), expected=OverflowError),
    Call("tag_huge", (b"abc", 2**100), expected=OverflowError),
)
