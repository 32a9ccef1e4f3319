# Configures and builds the native DES unit test, then runs it.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${BIN} -DCMAKE_CXX_COMPILER=${CXX} -DKB_NATIVE_DES_TEST=ON
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "native configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN} -j8 RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "native build failed")
endif()
execute_process(COMMAND ${BIN}/des_test RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "des_test failed")
endif()
