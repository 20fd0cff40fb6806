# Copies Debian's dcraw beside the program and pins that exact file: four
# bytes of its second kilobyte and the SHA-256 of its whole contents go into
# a generated header, and the program refuses any decoder whose bytes differ.
set(ULVENAR_SYSTEM_DCRAW /usr/bin/dcraw CACHE FILEPATH "The decoder to bundle")
if(NOT EXISTS "${ULVENAR_SYSTEM_DCRAW}")
  message(FATAL_ERROR
    "The raw decoder ${ULVENAR_SYSTEM_DCRAW} is missing. "
    "Install the Debian package 'dcraw' (apt-get install dcraw) or run scripts/install-deps.sh.")
endif()

file(SIZE "${ULVENAR_SYSTEM_DCRAW}" _dcraw_size)
if(_dcraw_size LESS 2048)
  message(FATAL_ERROR "${ULVENAR_SYSTEM_DCRAW} is only ${_dcraw_size} bytes; it cannot be the decoder.")
endif()

# Offsets inside the second 1024-byte block; kept in step with DecoderSignature.h.in.
set(_positions 8 176 416 992)
set(_values "")
foreach(_pos IN LISTS _positions)
  math(EXPR _offset "1024 + ${_pos}")
  file(READ "${ULVENAR_SYSTEM_DCRAW}" _hex OFFSET ${_offset} LIMIT 1 HEX)
  list(APPEND _values "0x${_hex}")
endforeach()
list(GET _positions 0 ULVENAR_SIG_POS0)
list(GET _positions 1 ULVENAR_SIG_POS1)
list(GET _positions 2 ULVENAR_SIG_POS2)
list(GET _positions 3 ULVENAR_SIG_POS3)
list(GET _values 0 ULVENAR_SIG_VAL0)
list(GET _values 1 ULVENAR_SIG_VAL1)
list(GET _values 2 ULVENAR_SIG_VAL2)
list(GET _values 3 ULVENAR_SIG_VAL3)

file(SHA256 "${ULVENAR_SYSTEM_DCRAW}" _dcraw_sha256)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," ULVENAR_DCRAW_SHA256_BYTES "${_dcraw_sha256}")

set(ULVENAR_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/DecoderSignature.h.in
               ${ULVENAR_GENERATED_DIR}/DecoderSignature.h @ONLY)

# The copy is made at configure time and again whenever Debian's file changes.
set(ULVENAR_BUNDLED_DCRAW ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/dcraw)
configure_file("${ULVENAR_SYSTEM_DCRAW}" "${ULVENAR_BUNDLED_DCRAW}" COPYONLY)
file(CHMOD "${ULVENAR_BUNDLED_DCRAW}" PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
