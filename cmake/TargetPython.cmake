# The target's CPython 3.13: module headers and extension suffix.
#
# Built for the host, both come from the interpreter (FindPython). Cross-built,
# the host interpreter says nothing true about the target: the headers come
# from the sysroot, and the suffix from the target's own sysconfig data, or
# from RUVELCRC_EXT_SUFFIX when a user's SDK has none.
set(RUVELCRC_EXT_SUFFIX "" CACHE STRING
  "Extension-module suffix, e.g. .cpython-313-arm-linux-gnueabihf.so (default: from the target)")

if(NOT CMAKE_CROSSCOMPILING)
  find_package(Python 3.13 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
  if(NOT RUVELCRC_EXT_SUFFIX)
    execute_process(
      COMMAND ${Python_EXECUTABLE} -c "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))"
      OUTPUT_VARIABLE _ruvelcrc_suffix OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
else()
  # A normal variable, so that no hint about the host's interpreter (pip's
  # build backend passes some) can stand in for the target's headers.
  set(Python_INCLUDE_DIR "${CMAKE_SYSROOT}/usr/include/python3.13")
  find_package(Python 3.13 EXACT REQUIRED COMPONENTS Development.Module)
  if(NOT RUVELCRC_EXT_SUFFIX)
    file(GLOB _ruvelcrc_sysconfigdata
      "${CMAKE_SYSROOT}/usr/lib/python3.13/_sysconfigdata_*${RUVELCRC_TARGET_TRIPLET}.py")
    list(LENGTH _ruvelcrc_sysconfigdata _ruvelcrc_count)
    if(_ruvelcrc_count EQUAL 0)
      message(FATAL_ERROR "no _sysconfigdata_*${RUVELCRC_TARGET_TRIPLET}.py under "
        "${CMAKE_SYSROOT}/usr/lib/python3.13: set RUVELCRC_EXT_SUFFIX")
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
if(NOT _ruvelcrc_suffix MATCHES "^\\.cpython-313-.*\\.so$")
  message(FATAL_ERROR "'${_ruvelcrc_suffix}' is not a CPython 3.13 extension suffix")
endif()
set(RUVELCRC_MODULE_SUFFIX "${_ruvelcrc_suffix}")
message(STATUS "ruvelcrc: extension suffix ${RUVELCRC_MODULE_SUFFIX}")

# An extension module of the target's interpreter, built like the shipped one:
# named by the target's suffix, freestanding, warnings as errors. Only the
# module headers: an extension module never links libpython.
function(ruvelcrc_add_python_module target source)
  python_add_library(${target} MODULE ${source})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "${RUVELCRC_MODULE_SUFFIX}")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
    # Clang 14 has the __atomic builtins but its __has_builtin denies them, so
    # CPython 3.13's headers find no atomics in C++ without being told.
    target_compile_definitions(${target} PRIVATE _Py_USE_GCC_BUILTIN_ATOMICS=1)
  endif()
  target_compile_options(${target} PRIVATE ${RUVELCRC_FREESTANDING_COMPILE_OPTIONS})
  target_link_options(${target} PRIVATE ${RUVELCRC_FREESTANDING_LINK_OPTIONS})
  target_link_libraries(${target} PRIVATE ruvelcrc_warnings)
endfunction()
