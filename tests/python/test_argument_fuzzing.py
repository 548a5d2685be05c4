"""Generated arguments of every kind: each call returns the reference value or
raises exactly what the parser's rules say, and leaves nothing behind."""

import array
from collections.abc import Callable

from hypothesis import given
from hypothesis import strategies as st

import crc_reference
import ruvelcrc
from argument_kinds import BytesSubclass, Index, StrSubclass, outcome

untyped_crc32: Callable[..., int] = ruvelcrc.crc32

ints = st.one_of(
    st.integers(-(2**31), 2**31 - 1),
    st.integers(),  # every size and sign, past the 32-bit range too
    st.sampled_from([2**31, -(2**31) - 1, 2**63, -(2**64)]),
)
texts = st.text(st.characters(codec="utf-8"))
texts_with_surrogates = st.text(
    st.characters(min_codepoint=0xD800, max_codepoint=0xDFFF), min_size=1
)
anything = st.one_of(
    ints,
    st.booleans(),
    ints.map(Index),
    st.floats(allow_nan=True),
    texts,
    texts_with_surrogates,
    st.text().map(StrSubclass),
    st.binary(),
    st.binary().map(BytesSubclass),
    st.binary().map(bytearray),
    st.binary().map(lambda data: memoryview(data)),
    st.binary().map(lambda data: array.array("B", data)),
    st.none(),
    st.just(object()),
)
keywords = st.dictionaries(st.sampled_from(["data", "tag", "x"]), anything, max_size=2)


@given(st.lists(anything, max_size=3), keywords)
def test_any_call_returns_reference_or_raises_exactly(
    args: list[object], kwargs: dict[str, object]
) -> None:
    expected = outcome(tuple(args), kwargs)
    try:
        result: int | type[BaseException] = untyped_crc32(*args, **kwargs)
    except Exception as error:
        result = type(error)
    if isinstance(expected, type):
        assert result is expected
    else:
        assert result == crc_reference.crc32(*expected)
    # No exception left pending, nothing corrupted: the next call is right.
    assert ruvelcrc.crc32(b"abc", 0) == 1281395682
