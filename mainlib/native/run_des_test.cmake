# Builds the native DES unit test, then runs it.
set(NATIVE_OPTIONS -DKB_NATIVE_DES_TEST=ON)
include(${CMAKE_CURRENT_LIST_DIR}/native_build.cmake)
execute_process(COMMAND ${BIN}/des_test RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "des_test failed")
endif()
