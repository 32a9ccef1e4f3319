# Helpers shared by every deliverable and test folder.

# kb_add_dll(<name> DEF <file.def> SOURCES ... [LIBS ...] [RC ...])
# A DLL named exactly <name>.dll whose export table comes from its .def file
# (unmangled cdecl names at fixed ordinals).
function(kb_add_dll name)
  cmake_parse_arguments(A "" "DEF" "SOURCES;LIBS;RC" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES} ${A_RC})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
    LINK_DEPENDS ${A_DEF})
  target_link_options(${name} PRIVATE ${A_DEF} -Wl,--enable-stdcall-fixup -Wl,--kill-at)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

# kb_add_test_exe(<name> SOURCES ... [LIBS ...] [OWN_MAIN])
# A googletest program built for Windows; run it with kb_add_wine_test.
# OWN_MAIN: the sources bring their own main() instead of googletest's.
function(kb_add_test_exe name)
  cmake_parse_arguments(A "OWN_MAIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_OWN_MAIN)
    set(main_lib "")
  else()
    set(main_lib GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} kb_testkit ${main_lib} GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${KB_WINE_RUN})
endfunction()

# kb_add_wine_test(<test name> <exe target> [ARGS ...] [ENV ...] [TIMEOUT s] [LABELS ...])
# One ctest entry per group of cases: every Wine start costs about a second.
function(kb_add_wine_test tname exe)
  cmake_parse_arguments(A "" "TIMEOUT" "ARGS;ENV;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_test(NAME ${tname} COMMAND ${exe} ${A_ARGS} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(${tname} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "KB_BIN_DIR=${CMAKE_BINARY_DIR}/bin;KB_FIXTURES=${CMAKE_BINARY_DIR}/fixtures;${A_ENV}"
    LABELS "wine;${A_LABELS}")
endfunction()

# kb_add_py_test(<test name> <script> [ARGS ...] [ENV ...] [TIMEOUT s])
# A test driven from Linux by Python (peers such as curl, zipfile, codecs);
# the script finds the wrapper and the build through the environment.
function(kb_add_py_test tname script)
  cmake_parse_arguments(A "" "TIMEOUT" "ARGS;ENV;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_test(NAME ${tname} COMMAND ${Python3_EXECUTABLE} ${script} ${A_ARGS}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${tname} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "KB_BUILD_DIR=${CMAKE_BINARY_DIR};KB_BIN_DIR=${CMAKE_BINARY_DIR}/bin;KB_WINE_RUN=${KB_WINE_RUN};KB_SOURCE_DIR=${CMAKE_SOURCE_DIR};PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/harness;${A_ENV}"
    LABELS "python;${A_LABELS}")
endfunction()

# clang++ for the native builds of the platform-free units with libFuzzer and
# the sanitizers, looked up once for every fuzz entry.
find_program(KB_HOST_CLANGXX NAMES clang++-14 clang++)

# kb_add_fuzz_test(<test name> SOURCE_DIR <native project> BINARY_DIR <folder
#   in the build> LIST <cmake file> TARGETS <its variable> [TIMEOUT s])
# Builds the fuzz targets that LIST names in TARGETS from the native project
# and runs each for ten seconds from seeds written at test time
# (mainlib/native/run_fuzzers.cmake). Always registered: without clang++
# (installed by scripts/setup.sh) the entry fails and says so.
function(kb_add_fuzz_test tname)
  cmake_parse_arguments(A "" "SOURCE_DIR;BINARY_DIR;LIST;TARGETS;TIMEOUT" "" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_test(NAME ${tname}
    COMMAND ${CMAKE_COMMAND} -DSRC=${A_SOURCE_DIR} -DBIN=${CMAKE_BINARY_DIR}/${A_BINARY_DIR}
            -DCXX=${KB_HOST_CLANGXX} -DSECONDS=10 -DPYTHON=${Python3_EXECUTABLE}
            -DLIST=${A_LIST} -DTARGETS=${A_TARGETS}
            -P ${CMAKE_SOURCE_DIR}/mainlib/native/run_fuzzers.cmake)
  set_tests_properties(${tname} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "native")
endfunction()
