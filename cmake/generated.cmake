# Sources made at configure or build time go to ${CMAKE_BINARY_DIR}/generated.
configure_file(${CMAKE_SOURCE_DIR}/frontend/banner.h.in
  ${CMAKE_BINARY_DIR}/generated/banner.h @ONLY)

# The applets' help texts, packed at build time: the texts of the applets of
# the build, in table order, each NUL-terminated, compressed with bzip2 -1 and
# stored without "BZ" in generated/packed_help.h with their lengths. bzip2 is
# a build tool only; the executable unpacks the texts with its own decoder.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(STROVEK_BZIP2 bzip2 REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/packed_help.h
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/pack_help.py
    --applets ${STROVEK_BUILT_APPLETS_DEF}
    --texts ${CMAKE_SOURCE_DIR}/frontend/help_texts.txt
    --bzip2 ${STROVEK_BZIP2}
    --output ${CMAKE_BINARY_DIR}/generated/packed_help.h
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/pack_help.py
    ${STROVEK_BUILT_APPLETS_DEF}
    ${CMAKE_SOURCE_DIR}/frontend/help_texts.txt
  COMMENT "Packing the applets' help texts"
  VERBATIM)
add_custom_target(packed_help DEPENDS ${CMAKE_BINARY_DIR}/generated/packed_help.h)
add_dependencies(strovek_core packed_help)
