# Cross-compiles for a Linux GNU triplet with Debian's cross compilers
# (g++-TRIPLET) and runs target programs under qemu user-mode emulation.
#   RUVELCRC_TARGET_TRIPLET  e.g. arm-linux-gnueabihf, aarch64-linux-gnu, s390x-linux-gnu
#   RUVELCRC_SYSROOT         the target's root: its C library and, to build the
#                            module, its CPython 3.13 headers and sysconfig data.
#                            Empty: the cross compiler's own C library only.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RUVELCRC_TARGET_TRIPLET RUVELCRC_SYSROOT)
if(NOT RUVELCRC_TARGET_TRIPLET)
  message(FATAL_ERROR "set RUVELCRC_TARGET_TRIPLET, for example arm-linux-gnueabihf")
endif()

string(REGEX MATCH "^[^-]+" _ruvelcrc_machine "${RUVELCRC_TARGET_TRIPLET}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${_ruvelcrc_machine})
set(CMAKE_CXX_COMPILER ${RUVELCRC_TARGET_TRIPLET}-g++)
set(CMAKE_C_COMPILER ${RUVELCRC_TARGET_TRIPLET}-gcc)

if(RUVELCRC_SYSROOT)
  set(CMAKE_SYSROOT ${RUVELCRC_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH ${RUVELCRC_SYSROOT})
else()
  set(CMAKE_FIND_ROOT_PATH /usr/${RUVELCRC_TARGET_TRIPLET})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's programs run in its root, where the kernel hands them to the
# emulator that the host registered (scripts/lib/in-target); without a
# sysroot, in the build environment itself, which only static ones can.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../scripts/tables/arches.tsv _ruvelcrc_arches REGEX "^[^#]")
foreach(_ruvelcrc_line IN LISTS _ruvelcrc_arches)
  string(REPLACE "\t" ";" _ruvelcrc_fields "${_ruvelcrc_line}")
  list(GET _ruvelcrc_fields 1 _ruvelcrc_triplet)
  if(_ruvelcrc_triplet STREQUAL RUVELCRC_TARGET_TRIPLET)
    list(GET _ruvelcrc_fields 0 _ruvelcrc_arch)
  endif()
endforeach()
if(NOT _ruvelcrc_arch)
  message(FATAL_ERROR "scripts/tables/arches.tsv has no architecture ${RUVELCRC_TARGET_TRIPLET}")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/in-target ${_ruvelcrc_arch})
if(RUVELCRC_SYSROOT)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR --root ${RUVELCRC_SYSROOT})
endif()
