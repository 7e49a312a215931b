# One link per applet of the build next to the executable.
foreach(_name IN LISTS STROVEK_BUILT_APPLETS)
  add_custom_command(TARGET strovek POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink strovek ${CMAKE_BINARY_DIR}/${_name}
    VERBATIM)
endforeach()
# Links of applets an earlier configuration built go.
foreach(_name IN LISTS _all_applets)
  if(NOT _name IN_LIST STROVEK_BUILT_APPLETS)
    add_custom_command(TARGET strovek POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E rm -f ${CMAKE_BINARY_DIR}/${_name}
      VERBATIM)
  endif()
endforeach()
set_target_properties(strovek PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
