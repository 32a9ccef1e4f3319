# The platform-free units of the main library: no Windows header in them, so
# each is built into KelmoBrowser.dll and, natively with libFuzzer and the
# sanitizers, into the fuzz targets of mainlib/native. Every new pure unit
# joins this one list (paths from mainlib/), and its fuzz target joins
# KB_FUZZ_TARGETS (mainlib/native/<target>.cpp), so it is fuzzed from its
# first day by the same ctest entry.
set(KB_PURE_SOURCES
  core/textdecode.cpp
  core/urlencode.cpp
  core/des.cpp
  core/encini.cpp
  documents/core/base64.cpp
  documents/core/deflate.cpp
  documents/core/framed.cpp
  documents/core/gif.cpp
  documents/core/image.cpp
  documents/core/zipcrc.cpp
  documents/core/zipreader.cpp
  documents/core/zipwriter.cpp
  core/macaddress.cpp
  core/httpdate.cpp
  core/downloadurl.cpp
  core/cmdline.cpp
  documents/core/emf.cpp
  documents/core/wmf.cpp
)
set(KB_FUZZ_TARGETS fuzz_zipreader fuzz_framed fuzz_base64 fuzz_deflate fuzz_roundtrip fuzz_textdecode fuzz_urlencode
  fuzz_macaddress
  fuzz_httpdate fuzz_des)
list(APPEND KB_FUZZ_TARGETS fuzz_bmp fuzz_lzw)
list(APPEND KB_FUZZ_TARGETS fuzz_emf)
