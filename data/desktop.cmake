# The desktop entry that makes the client the handler of "Zorvan://" links:
# a browser starts the program with the link as its argument, and a second
# start hands the link to the running client.
if(ZORVAN_PACKAGING)
  # The package's launcher /usr/bin/zorvan and its icon in the hicolor theme
  # (cmake/Packaging.cmake).
  set(zv_desktop_exec "zorvan")
  set(zv_desktop_icon "zorvan")
  set(zv_desktop_destination /usr/share/applications)
else()
  # The program sits in the program directory (the install prefix), which is
  # not on the search path, so Exec names it in full; the icon theme has no
  # icon of it.
  set(zv_desktop_exec "\"${CMAKE_INSTALL_PREFIX}/Zorvan\"")
  set(zv_desktop_icon "applications-education")
  set(zv_desktop_destination share/applications)
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/zorvan.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/zorvan.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zorvan.desktop DESTINATION ${zv_desktop_destination})
