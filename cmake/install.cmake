# cmake --install: the executable as PREFIX/bin/strovek and, next to it, one
# relative symbolic link per applet of the build (tar -> strovek), as the root
# file system of a board has them. DESTDIR and --strip are honoured.
include(GNUInstallDirs)
install(TARGETS strovek RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(_name IN LISTS STROVEK_BUILT_APPLETS)
  install(CODE "
    set(_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    message(STATUS \"Installing: \${_dir}/${_name} -> strovek\")
    file(CREATE_LINK strovek \"\${_dir}/${_name}\" SYMBOLIC)")
endforeach()
