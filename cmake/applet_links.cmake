# One link per applet next to the executable, named from the applet table.
file(STRINGS ${CMAKE_SOURCE_DIR}/frontend/applets.def _applet_lines REGEX "^APPLET\\(")
set(STROVEK_APPLETS "")
foreach(_line IN LISTS _applet_lines)
  string(REGEX REPLACE "^APPLET\\(([a-z0-9_]+),.*" "\\1" _name "${_line}")
  list(APPEND STROVEK_APPLETS ${_name})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/frontend/applets.def)
foreach(_name IN LISTS STROVEK_APPLETS)
  add_custom_command(TARGET strovek POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink strovek ${CMAKE_BINARY_DIR}/${_name}
    VERBATIM)
endforeach()
set_target_properties(strovek PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
