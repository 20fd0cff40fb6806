# Writes HEADER with the SHA-256 of PROGRAM as kWriterSha256, for the run to
# refuse a writer program beside it whose bytes differ. Run at build time,
# after the program is linked (and stripped).
file(SHA256 "${PROGRAM}" _digest)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_digest}")
set(_text "// Generated at build time from the writer program; do not edit.
#pragma once
#include <array>
#include <cstdint>

namespace ulvenar {

inline constexpr std::array<std::uint8_t, 32> kWriterSha256{${_bytes}};

}  // namespace ulvenar
")
# Rewritten only when it changes, so that what includes it is not rebuilt for nothing.
if(EXISTS "${HEADER}")
  file(READ "${HEADER}" _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE "${HEADER}" "${_text}")
