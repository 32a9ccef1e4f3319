# The key and IV of encrypted ini files: two texts of exactly 8 printable
# ASCII characters, given when the project is configured (never kept in the
# source tree, never printed). Each character's code is one byte.
#
# kb_ini_pair_check(<text> <what>) stops configuring on any other text.
# kb_ini_pair_header(<file> <key> <iv>) writes the header that inipair.cpp
# includes; with an empty key and IV it says that no pair is configured.
#
# As a script, for the test of the refusals:
#   cmake -DKEY=... -DIV=... -DOUT=<file> -P cmake/inipair.cmake

function(kb_ini_pair_check text what)
  string(LENGTH "${text}" n)
  if(NOT n EQUAL 8 OR NOT "${text}" MATCHES "^[ -~]+$")
    message(FATAL_ERROR "${what} must be exactly 8 printable ASCII characters")
  endif()
endfunction()

function(kb_ini_pair_header file key iv)
  if("${key}" STREQUAL "" AND "${iv}" STREQUAL "")
    set(body "#define KB_INI_PAIR_CONFIGURED 0\n")
  else()
    kb_ini_pair_check("${key}" "KB_INI_KEY")
    kb_ini_pair_check("${iv}" "KB_INI_IV")
    set(body "#define KB_INI_PAIR_CONFIGURED 1\n")
    foreach(part key iv)
      string(HEX "${${part}}" hex)
      string(REGEX REPLACE "(..)" "0x\\1," codes "${hex}")
      string(TOUPPER "${part}" name)
      string(APPEND body "#define KB_INI_${name}_CODES ${codes}\n")
    endforeach()
  endif()
  # Rewritten only when it changes, so a reconfigure rebuilds nothing.
  file(CONFIGURE OUTPUT "${file}" CONTENT "// Generated at configure time.\n${body}" @ONLY)
  file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  kb_ini_pair_header("${OUT}" "${KEY}" "${IV}")
endif()
