# The target's CPython, 3.13 or later: module headers and extension suffix.
#
# Built for the host, both come from the interpreter (FindPython). Cross-built,
# the host interpreter says nothing true about the target: the headers come
# from the sysroot, and the suffix from the target's own sysconfig data, or
# from RUVELCRC_EXT_SUFFIX when a user's SDK has none.
set(RUVELCRC_EXT_SUFFIX "" CACHE STRING
  "Extension-module suffix, e.g. .cpython-313-arm-linux-gnueabihf.so (default: from the target)")
set(RUVELCRC_TARGET_PYTHON_VERSION 3.13 CACHE STRING
  "CPython release whose headers and sysconfig data the cross build takes from the sysroot")
# scikit-build-core asks for the stable ABI when its wheel.py-api names a CPython.
if(SKBUILD_SABI_COMPONENT)
  set(_ruvelcrc_stable_abi_default ON)
else()
  set(_ruvelcrc_stable_abi_default OFF)
endif()
option(RUVELCRC_STABLE_ABI
  "Build ruvelcrc.abi3.so against CPython 3.13's stable ABI, one file for every CPython from 3.13 on"
  ${_ruvelcrc_stable_abi_default})
if(RUVELCRC_STABLE_ABI AND SKBUILD_SABI_VERSION AND NOT SKBUILD_SABI_VERSION STREQUAL "3.13")
  message(FATAL_ERROR "the stable-ABI file is built for CPython 3.13 and later: set wheel.py-api to cp313, "
    "not cp${SKBUILD_SABI_VERSION}")
endif()

if(NOT CMAKE_CROSSCOMPILING)
  find_package(Python 3.13 REQUIRED COMPONENTS Interpreter Development.Module)
  if(NOT RUVELCRC_EXT_SUFFIX)
    execute_process(
      COMMAND ${Python_EXECUTABLE} -c "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))"
      OUTPUT_VARIABLE _ruvelcrc_suffix OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
else()
  set(_ruvelcrc_version ${RUVELCRC_TARGET_PYTHON_VERSION})
  # A normal variable, so that no hint about the host's interpreter (pip's
  # build backend passes some) can stand in for the target's headers.
  set(Python_INCLUDE_DIR "${CMAKE_SYSROOT}/usr/include/python${_ruvelcrc_version}")
  find_package(Python ${_ruvelcrc_version} EXACT REQUIRED COMPONENTS Development.Module)
  if(NOT RUVELCRC_EXT_SUFFIX)
    # The data is named by the target's multiarch tuple, which is not always
    # the compiler's triplet (i386-linux-gnu for i686-linux-gnu).
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-multiarch
      OUTPUT_VARIABLE _ruvelcrc_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB _ruvelcrc_sysconfigdata
      "${CMAKE_SYSROOT}/usr/lib/python${_ruvelcrc_version}/_sysconfigdata_*${_ruvelcrc_multiarch}.py")
    list(LENGTH _ruvelcrc_sysconfigdata _ruvelcrc_count)
    if(_ruvelcrc_count EQUAL 0)
      message(FATAL_ERROR "no _sysconfigdata_*${_ruvelcrc_multiarch}.py under "
        "${CMAKE_SYSROOT}/usr/lib/python${_ruvelcrc_version}: set RUVELCRC_EXT_SUFFIX")
    endif()
    list(GET _ruvelcrc_sysconfigdata 0 _ruvelcrc_sysconfigdata)
    file(STRINGS ${_ruvelcrc_sysconfigdata} _ruvelcrc_line REGEX "'EXT_SUFFIX': '[^']*'")
    string(REGEX MATCH "'EXT_SUFFIX': '([^']*)'" _ruvelcrc_line "${_ruvelcrc_line}")
    set(_ruvelcrc_suffix "${CMAKE_MATCH_1}")
  endif()
endif()
if(RUVELCRC_EXT_SUFFIX)
  set(_ruvelcrc_suffix "${RUVELCRC_EXT_SUFFIX}")
endif()
# A free-threaded CPython ("t" after the version) gets a file that declares
# it runs without the global lock; the stable ABI of 3.13 and 3.14 has no
# free-threaded form.
if(_ruvelcrc_suffix MATCHES "^\\.cpython-[0-9]+t-")
  set(RUVELCRC_FREE_THREADED ON)
else()
  set(RUVELCRC_FREE_THREADED OFF)
endif()
if(RUVELCRC_FREE_THREADED AND RUVELCRC_STABLE_ABI)
  message(FATAL_ERROR "'${_ruvelcrc_suffix}' is the suffix of a free-threaded CPython, whose form "
    "the stable ABI of 3.13 and 3.14 lacks: build the per-release file (wheel.py-api unset, RUVELCRC_STABLE_ABI OFF)")
endif()
set(_ruvelcrc_expected "^\\.cpython-${Python_VERSION_MAJOR}${Python_VERSION_MINOR}t?-.*\\.so$")
if(NOT _ruvelcrc_suffix MATCHES "${_ruvelcrc_expected}")
  message(FATAL_ERROR "'${_ruvelcrc_suffix}' is not an extension suffix of the CPython "
    "${Python_VERSION_MAJOR}.${Python_VERSION_MINOR} whose headers were found")
endif()
if(RUVELCRC_STABLE_ABI)
  set(RUVELCRC_MODULE_SUFFIX ".abi3.so")
else()
  set(RUVELCRC_MODULE_SUFFIX "${_ruvelcrc_suffix}")
endif()
message(STATUS "ruvelcrc: CPython ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}, "
  "extension suffix ${RUVELCRC_MODULE_SUFFIX}")

# An extension module of the target's interpreter, built like the shipped one:
# named by the target's suffix, freestanding, warnings as errors. Only the
# module headers: an extension module never links libpython. STABLE_ABI
# builds the stable-ABI flavour whatever RUVELCRC_STABLE_ABI says.
# Usage: ruvelcrc_add_python_module(TARGET SOURCE [STABLE_ABI])
function(ruvelcrc_add_python_module target source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "STABLE_ABI" "" "")
  set(suffix "${RUVELCRC_MODULE_SUFFIX}")
  if(arg_STABLE_ABI)
    set(suffix ".abi3.so")
  endif()
  python_add_library(${target} MODULE ${source})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "${suffix}")
  if(RUVELCRC_STABLE_ABI OR arg_STABLE_ABI)
    # Only what CPython 3.13's stable ABI holds: the file loads in 3.13 and later.
    target_compile_definitions(${target} PRIVATE Py_LIMITED_API=0x030D0000)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
    # Clang 14 has the __atomic builtins but its __has_builtin denies them, so
    # CPython 3.13's headers find no atomics in C++ without being told.
    target_compile_definitions(${target} PRIVATE _Py_USE_GCC_BUILTIN_ATOMICS=1)
  endif()
  target_compile_options(${target} PRIVATE ${RUVELCRC_FREESTANDING_COMPILE_OPTIONS})
  target_link_options(${target} PRIVATE ${RUVELCRC_FREESTANDING_LINK_OPTIONS})
  target_link_libraries(${target} PRIVATE ruvelcrc_warnings)
endfunction()
