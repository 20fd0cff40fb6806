# The licence papers that go with the bundled decoder. dcraw's licence asks
# whoever passes its binary on to offer the matching source, so the Debian
# package it was copied from is read here, at configure time, and named in our
# own copyright file together with where that exact source can be fetched.
# Sets ULVENAR_DCRAW_COPYRIGHT_COPY and ULVENAR_COPYRIGHT_FILE for installing.
set(ULVENAR_SYSTEM_DCRAW_COPYRIGHT /usr/share/doc/dcraw/copyright CACHE FILEPATH
    "The copyright file of the package the bundled decoder comes from")
if(NOT EXISTS "${ULVENAR_SYSTEM_DCRAW_COPYRIGHT}")
  message(FATAL_ERROR
    "${ULVENAR_SYSTEM_DCRAW_COPYRIGHT} is missing; the decoder cannot be passed on without its licence. "
    "Install the Debian package 'dcraw' or run scripts/install-deps.sh.")
endif()

execute_process(
  COMMAND dpkg-query --search "${ULVENAR_SYSTEM_DCRAW}"
  OUTPUT_VARIABLE _owner RESULT_VARIABLE _owner_status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
# "dcraw: /usr/bin/dcraw"; an architecture may follow the name.
string(REGEX REPLACE "[:,].*" "" ULVENAR_DCRAW_PACKAGE "${_owner}")
if(NOT _owner_status EQUAL 0 OR ULVENAR_DCRAW_PACKAGE STREQUAL "")
  message(FATAL_ERROR "${ULVENAR_SYSTEM_DCRAW} belongs to no Debian package; its source could not be named.")
endif()
execute_process(
  COMMAND dpkg-query --show "--showformat=\${Version}\n\${source:Package}\n\${source:Version}" ${ULVENAR_DCRAW_PACKAGE}
  OUTPUT_VARIABLE _versions RESULT_VARIABLE _versions_status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" _versions "${_versions}")
list(LENGTH _versions _count)
if(NOT _versions_status EQUAL 0 OR NOT _count EQUAL 3)
  message(FATAL_ERROR "dpkg-query could not tell the version of ${ULVENAR_DCRAW_PACKAGE}.")
endif()
# A binary rebuild (+b1) has no source of its own: the source is named by the
# source package's version.
list(GET _versions 0 ULVENAR_DCRAW_VERSION)
list(GET _versions 1 ULVENAR_DCRAW_SOURCE_PACKAGE)
list(GET _versions 2 ULVENAR_DCRAW_SOURCE_VERSION)
message(STATUS "Bundled decoder: ${ULVENAR_DCRAW_PACKAGE} ${ULVENAR_DCRAW_VERSION} "
               "(source ${ULVENAR_DCRAW_SOURCE_PACKAGE} ${ULVENAR_DCRAW_SOURCE_VERSION})")

set(ULVENAR_DCRAW_COPYRIGHT_COPY ${CMAKE_BINARY_DIR}/generated/dcraw.copyright)
configure_file("${ULVENAR_SYSTEM_DCRAW_COPYRIGHT}" "${ULVENAR_DCRAW_COPYRIGHT_COPY}" COPYONLY)

# Our copyright file is machine-readable (Debian's copyright format 1.0), so
# licence texts go in as a field's continuation lines: each line indented by a
# space, an empty line written as " .".
function(_ulvenar_fold_lines text out)
  string(STRIP "${text}" text)
  # Twice, for a run of empty lines.
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}" PARENT_SCOPE)
endfunction()

file(READ "${PROJECT_SOURCE_DIR}/LICENSE" _license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _holders "${_license}")
string(FIND "${_license}" "Permission is hereby granted" _notice_start)
if(_holders STREQUAL "" OR _notice_start EQUAL -1)
  message(FATAL_ERROR "LICENSE is not the MIT licence with a copyright line; the copyright file cannot be written.")
endif()
set(ULVENAR_COPYRIGHT_HOLDERS "${CMAKE_MATCH_1}")
string(SUBSTRING "${_license}" ${_notice_start} -1 _notice)
_ulvenar_fold_lines("${_notice}" ULVENAR_EXPAT_TEXT)

# The copy's copyright and licence, as Debian states them for dcraw.c itself
# (the paragraph for every file of the source); Debian's whole file goes
# beside the copy.
file(READ "${ULVENAR_SYSTEM_DCRAW_COPYRIGHT}" _debian)
string(REGEX MATCH "(^|\n)Files: \\*\n([^\n]+\n?)*" _paragraph "${_debian}")
string(REGEX MATCH "\nCopyright:[^\n]*(\n[ \t][^\n]*)*" _copyright_field "\n${_paragraph}")
string(REGEX MATCH "\nLicense: *([^\n]+)((\n[ \t][^\n]*)*)" _license_field "\n${_paragraph}")
set(ULVENAR_DCRAW_LICENSE_NAME "${CMAKE_MATCH_1}")
set(ULVENAR_DCRAW_LICENSE_TEXT "${CMAKE_MATCH_2}")
if(_copyright_field STREQUAL "" OR ULVENAR_DCRAW_LICENSE_NAME STREQUAL "" OR ULVENAR_DCRAW_LICENSE_TEXT STREQUAL "")
  message(FATAL_ERROR "${ULVENAR_SYSTEM_DCRAW_COPYRIGHT} has no \"Files: *\" paragraph with a copyright "
                      "and a licence text; the copy's terms could not be named.")
endif()
string(SUBSTRING "${_copyright_field}" 1 -1 ULVENAR_DCRAW_COPYRIGHT_FIELD)
string(SUBSTRING "${ULVENAR_DCRAW_LICENSE_TEXT}" 1 -1 ULVENAR_DCRAW_LICENSE_TEXT)
# Paths in the format are relative; the copy's is where it is installed.
string(REGEX REPLACE "^/" "" ULVENAR_DCRAW_FILES_PATH "${ULVENAR_INSTALLED_PROGRAM_DIR}/dcraw")

set(ULVENAR_COPYRIGHT_FILE ${CMAKE_BINARY_DIR}/generated/copyright)
configure_file("${PROJECT_SOURCE_DIR}/cmake/copyright.in" "${ULVENAR_COPYRIGHT_FILE}" @ONLY)
