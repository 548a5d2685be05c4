"""Writes LeakSanitizer suppressions for the files of the interpreter that
runs this script: its executable, its shared library if it has one, and its
extension modules. They match by file, not by function name, so they hold for
a stripped interpreter too; run with malloc_context_size=2, a leak is then
suppressed only when the interpreter itself called the allocator.

Usage: python cmake/lsan_suppressions.py OUTPUT
"""

import os
import sys
import sysconfig
from pathlib import Path


def installed(path: str) -> str:
    """PATH where this interpreter lies now: one copied from where it was
    built still records the old place in its build variables."""
    built = sysconfig.get_config_var("exec_prefix")
    if built and (path == built or path.startswith(built + "/")):
        path = sys.base_exec_prefix + path[len(built) :]
    return os.path.realpath(path)


def interpreter_files() -> list[str]:
    """Anchored patterns for the interpreter's own code, as the loader maps it."""
    patterns = [f"^{os.path.realpath(sys.executable)}$"]
    library = sysconfig.get_config_var("LDLIBRARY")
    library_dir = sysconfig.get_config_var("LIBDIR")
    if sysconfig.get_config_var("Py_ENABLE_SHARED") and library and library_dir:
        patterns.append(f"^{installed(str(Path(library_dir) / library))}$")
    extensions = sysconfig.get_config_var("DESTSHARED")
    if extensions:
        patterns.append(f"^{installed(extensions)}/")
    return patterns


def main() -> None:
    output = Path(sys.argv[1])
    lines = [f"leak:{pattern}" for pattern in interpreter_files()]
    output.write_text(
        "# Written at configure time; see lsan_suppressions.py.\n" + "\n".join(lines) + "\n"
    )


if __name__ == "__main__":
    main()
