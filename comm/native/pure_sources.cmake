# The socket libraries' platform-free units (paths from comm/): each is
# built into its library and, natively, into the fuzz targets listed below.
set(KB_COMM_PURE_SOURCES
  httpsvr/requesthead.cpp
  tcpcomm/lengthfield.cpp
)
set(KB_COMM_FUZZ_TARGETS fuzz_requesthead fuzz_lengthfield)
