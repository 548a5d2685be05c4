"""The module as Python sees it: its names and texts, a silent import, and
single-phase initialisation."""

import subprocess
import sys
import sysconfig

import ruvelcrc

FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


def test_names_and_doc_texts() -> None:
    assert (ruvelcrc.__name__, ruvelcrc.__doc__) == ("ruvelcrc", "Module for pondrevel")
    function = ruvelcrc.crc32
    assert (function.__name__, function.__module__) == ("crc32", "ruvelcrc")
    assert function.__doc__ == "Calculate Ruvel's CRC32 for a data string."
    assert {name for name in vars(ruvelcrc) if not name.startswith("__")} == {"crc32"}


def run_child(code: str) -> str:
    """Runs code in a fresh interpreter that turns every warning into an error."""
    return subprocess.run(
        [sys.executable, "-W", "error", "-c", code], check=True, capture_output=True, text=True
    ).stdout


def test_import_is_silent_and_leaves_the_lock_as_it_was() -> None:
    # A wrong API version makes the import warn, and so does a free-threaded
    # interpreter that turns its lock back on for a module that has not
    # declared it can run without: -W error makes either fail.
    probe = "import sys, ruvelcrc; print(ruvelcrc.crc32(b'abc', 0), sys._is_gil_enabled())"
    assert run_child(probe).split() == ["1281395682", str(not FREE_THREADED)]


def test_import_again_returns_the_same_function() -> None:
    # A single-phase module without state (m_size -1) is initialised once per
    # process: importing it again copies the first module's attributes.
    probe = (
        "import sys, ruvelcrc\n"
        "first = ruvelcrc.crc32\n"
        "del sys.modules['ruvelcrc']\n"
        "import ruvelcrc as again\n"
        "print(again.crc32 is first)\n"
    )
    assert run_child(probe).split() == ["True"]


SUBINTERPRETER_PROBE = """
import os, sys, _interpreters
folder = os.path.dirname(sys.modules["ruvelcrc"].__file__)
code = (
    f"import sys; sys.path.insert(0, {folder!r}); "
    "import ruvelcrc; print(ruvelcrc.crc32(b'abc', 0))"
)
for kind in ("legacy", "isolated"):
    interpreter = _interpreters.create(_interpreters.new_config(kind))
    failure = _interpreters.exec(interpreter, code)
    _interpreters.destroy(interpreter)
    print(kind, "ok" if failure is None else failure.formatted)
"""


def test_subinterpreters_legacy_import_isolated_refuse() -> None:
    # A single-phase module (m_size -1) loads into a subinterpreter that shares
    # the main one's rules, and CPython refuses it in an isolated one; a
    # free-threaded CPython refuses it in every subinterpreter.
    output = run_child("import ruvelcrc\n" + SUBINTERPRETER_PROBE).splitlines()
    refused = "ImportError: module ruvelcrc does not support loading in subinterpreters"
    legacy = [f"legacy {refused}"] if FREE_THREADED else ["1281395682", "legacy ok"]
    assert output == [*legacy, f"isolated {refused}"]
