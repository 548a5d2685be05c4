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
  set(_ruvelcrc_target_root ${RUVELCRC_SYSROOT})
else()
  set(_ruvelcrc_target_root /usr/${RUVELCRC_TARGET_TRIPLET})
endif()
set(CMAKE_FIND_ROOT_PATH ${_ruvelcrc_target_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu's default CPU runs newer instructions than a real target has: always
# name the oldest CPU of the target's architecture.
if(_ruvelcrc_machine STREQUAL "arm")
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -cpu cortex-a7 -L ${_ruvelcrc_target_root})
elseif(_ruvelcrc_machine STREQUAL "aarch64")
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -cpu cortex-a53 -L ${_ruvelcrc_target_root})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${_ruvelcrc_machine}-static -L ${_ruvelcrc_target_root})
endif()
