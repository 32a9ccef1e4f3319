# The key and IV of encrypted ini files: two texts of exactly 8 printable
# ASCII characters, given when the project is configured (never kept in the
# source tree, never printed). Each character's code is one byte.
#
# kb_ini_pair_check(<text> <what>) stops configuring on any other text.
# kb_ini_pair_header(<file> <key> <iv>) writes the header that inipair.cpp
# includes; with an empty key and IV it says that no pair is configured.
# kb_ini_pair_given_exactly(<variable> <value>) stops configuring when the
# variable was given with -D on this cmake's command line as anything but
# the value it now holds: cmake drops blanks at the end of a -D value, so
# 'abcdefgh ' would silently become another key (the environment route
# passes texts exactly).
#
# As a script, for the test of the refusals:
#   cmake -DKEY=... -DIV=... -DOUT=<file> -P cmake/inipair.cmake

function(kb_ini_pair_check text what)
  string(LENGTH "${text}" n)
  if(NOT n EQUAL 8 OR NOT "${text}" MATCHES "^[ -~]+$")
    message(FATAL_ERROR "${what} must be exactly 8 printable ASCII characters")
  endif()
endfunction()

function(kb_ini_pair_given_exactly variable value)
  # The arguments of this very cmake process (Linux), as hex, one list
  # element each ("x" first, so that an empty argument stays an element).
  if(NOT EXISTS /proc/self/cmdline)
    return()
  endif()
  file(READ /proc/self/cmdline raw HEX)
  string(REGEX MATCHALL ".." bytes "${raw}")
  set(args "")
  set(arg "x")
  foreach(b IN LISTS bytes)
    if(b STREQUAL "00")
      list(APPEND args "${arg}")
      set(arg "x")
    else()
      string(APPEND arg "${b}")
    endif()
  endforeach()
  string(HEX "${variable}" name)
  string(HEX "${value}" want)
  # The last definition wins, as it does for cmake: -D<name>=..., or
  # -D<name>:<type>=..., joined to the -D or in the next argument.
  set(given "")
  set(found FALSE)
  set(previous "")
  foreach(a IN LISTS args)
    set(body "")
    if(a MATCHES "^x2d44${name}(3[ad].*)$")
      set(body "${CMAKE_MATCH_1}")
    elseif(previous STREQUAL "x2d44" AND a MATCHES "^x${name}(3[ad].*)$")
      set(body "${CMAKE_MATCH_1}")
    endif()
    set(previous "${a}")
    if(body STREQUAL "")
      continue()
    endif()
    string(REGEX MATCHALL ".." parts "${body}")
    set(rest "")
    set(seen FALSE)
    foreach(b IN LISTS parts)
      if(seen)
        string(APPEND rest "${b}")
      elseif(b STREQUAL "3d")
        set(seen TRUE)
      endif()
    endforeach()
    if(seen)
      set(given "${rest}")
      set(found TRUE)
    endif()
  endforeach()
  # cmake also takes a value in single quotes without them.
  if(found AND NOT given STREQUAL want AND NOT given STREQUAL "27${want}27")
    message(FATAL_ERROR "${variable} given with -D was changed by cmake (it drops blanks at the end of a "
                        "value): give the pair through the environment instead")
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
  kb_ini_pair_given_exactly(KEY "${KEY}")
  kb_ini_pair_given_exactly(IV "${IV}")
  kb_ini_pair_header("${OUT}" "${KEY}" "${IV}")
endif()
