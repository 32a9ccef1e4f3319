# Configures and builds the native project of this folder (SRC) in BIN with
# the compiler CXX; NATIVE_OPTIONS adds configure options. Included by the
# scripts that then run what it built.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${BIN} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
  ${NATIVE_OPTIONS} RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "native configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN} -j8 RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "native build failed")
endif()
