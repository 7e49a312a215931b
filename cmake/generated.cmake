# Sources made at configure or build time go to ${CMAKE_BINARY_DIR}/generated.
configure_file(${CMAKE_SOURCE_DIR}/frontend/banner.h.in
  ${CMAKE_BINARY_DIR}/generated/banner.h @ONLY)
