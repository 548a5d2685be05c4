# Strips MODULE and moves its debug information to DEBUG_ROOT/.build-id/XX/YYYY.debug,
# found there by the build-id, exactly as Debian's dh_strip does for a
# package's -dbgsym: the same three binutils steps, so that the shipped file
# and the one in the Debian package are the same bytes. The file as linked
# is kept as MODULE.unstripped, which the Debian package installs for
# dh_strip to split the same way.
# Usage: cmake -DMODULE=... -DDEBUG_ROOT=... -DOBJCOPY=... -DSTRIP=... -DREADELF=... -P SplitDebug.cmake
foreach(variable MODULE DEBUG_ROOT OBJCOPY STRIP READELF)
  if(NOT ${variable})
    message(FATAL_ERROR "SplitDebug.cmake: ${variable} is not set")
  endif()
endforeach()

file(COPY_FILE "${MODULE}" "${MODULE}.unstripped")
execute_process(COMMAND "${READELF}" -n "${MODULE}" OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${MODULE} carries no build-id")
endif()
set(debug_file "${DEBUG_ROOT}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
# One build's debug file, not those of earlier builds in the same folder.
file(REMOVE_RECURSE "${DEBUG_ROOT}")
file(MAKE_DIRECTORY "${DEBUG_ROOT}/.build-id/${CMAKE_MATCH_1}")
execute_process(COMMAND "${OBJCOPY}" --only-keep-debug --compress-debug-sections "${MODULE}" "${debug_file}"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${STRIP}" --remove-section=.comment --remove-section=.note --strip-unneeded "${MODULE}"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${OBJCOPY}" --add-gnu-debuglink "${debug_file}" "${MODULE}" COMMAND_ERROR_IS_FATAL ANY)
