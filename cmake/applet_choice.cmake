# The applets of the build: STROVEK_APPLETS names them (a list, default all of
# frontend/applets.def); generated/applets_built.def holds their table lines,
# from which the entry table, the help texts and the links are made. An
# applet left out costs nothing: its entry function is in no table, so the
# link keeps none of its code.
file(STRINGS ${CMAKE_SOURCE_DIR}/frontend/applets.def _applet_lines REGEX "^APPLET\\(")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/frontend/applets.def)
set(_all_applets "")
foreach(_line IN LISTS _applet_lines)
  string(REGEX REPLACE "^APPLET\\(([a-z0-9_]+),.*" "\\1" _name "${_line}")
  list(APPEND _all_applets ${_name})
endforeach()
set(STROVEK_APPLETS "${_all_applets}" CACHE STRING "The applets to build (a list: tar;gzip;...), default all")
foreach(_name IN LISTS STROVEK_APPLETS)
  if(NOT _name IN_LIST _all_applets)
    message(FATAL_ERROR "STROVEK_APPLETS: no applet '${_name}' (there are: ${_all_applets})")
  endif()
endforeach()
if(NOT STROVEK_APPLETS)
  message(FATAL_ERROR "STROVEK_APPLETS: no applet chosen")
endif()

# The chosen lines in the table's order; the file is rewritten only when it
# changes, so that a new configure run does not rebuild everything.
set(STROVEK_BUILT_APPLETS "")
set(_built_lines "/* The applets of this build (STROVEK_APPLETS), from frontend/applets.def. */\n")
foreach(_line IN LISTS _applet_lines)
  string(REGEX REPLACE "^APPLET\\(([a-z0-9_]+),.*" "\\1" _name "${_line}")
  if(_name IN_LIST STROVEK_APPLETS)
    list(APPEND STROVEK_BUILT_APPLETS ${_name})
    string(APPEND _built_lines "${_line}\n")
  endif()
endforeach()
set(STROVEK_BUILT_APPLETS_DEF ${CMAKE_BINARY_DIR}/generated/applets_built.def)
file(CONFIGURE OUTPUT ${STROVEK_BUILT_APPLETS_DEF} CONTENT "${_built_lines}" @ONLY)
