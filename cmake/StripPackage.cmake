# Run by CPack on the staged files before it makes the package. CPack's own
# stripping leaves the compilers' .comment and .note sections in our program;
# Debian's packages go without them. The decoder copy is not touched: its
# bytes are checked against Debian's.
set(_program "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/lib/ulvenar/ulvenar")
if(NOT EXISTS "${_program}")
  message(FATAL_ERROR "StripPackage: ${_program} is not among the staged files")
endif()
execute_process(
  COMMAND "${CPACK_ULVENAR_STRIP}" --remove-section=.comment --remove-section=.note "${_program}"
  RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "StripPackage: ${CPACK_ULVENAR_STRIP} failed on ${_program}")
endif()
