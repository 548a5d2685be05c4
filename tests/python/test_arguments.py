"""crc32 takes what the argument parser takes, and raises what it raises."""

from collections.abc import Callable

import pytest

import crc_reference
import ruvelcrc
from argument_kinds import EXAMPLE_CALLS, Call, outcome

# The calls below break the signature on purpose.
untyped_crc32: Callable[..., int] = ruvelcrc.crc32


@pytest.mark.parametrize("call", EXAMPLE_CALLS, ids=lambda call: call.name)
def test_call_returns_reference_or_raises_exactly(call: Call) -> None:
    expected = call.expected
    if isinstance(expected, type):
        with pytest.raises(expected) as raised:
            untyped_crc32(*call.args, **call.kwargs)
        assert type(raised.value) is expected
        if not call.kwargs:
            # The parser's own messages: the format names no function. (A keyword
            # is refused before parsing, by a message that does name it.)
            assert "crc32" not in str(raised.value)
    else:
        data, tag = expected
        assert untyped_crc32(*call.args, **call.kwargs) == crc_reference.crc32(data, tag)


@pytest.mark.parametrize("call", EXAMPLE_CALLS, ids=lambda call: call.name)
def test_rules_give_what_the_table_says(call: Call) -> None:
    # The generated calls are judged by the rules: they must agree with every
    # outcome written in the table, or the fuzzing would prove little.
    assert outcome(call.args, call.kwargs) == call.expected
