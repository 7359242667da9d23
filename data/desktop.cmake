# The desktop entry that makes the client the handler of "Zorvan://" links:
# a browser starts the program with the link as its argument, and a second
# start hands the link to the running client. The program sits in the
# program directory (the install prefix), which is not on the search path,
# so Exec names it in full.
set(zv_desktop_exec "\"${CMAKE_INSTALL_PREFIX}/Zorvan\"")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/zorvan.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/zorvan.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zorvan.desktop DESTINATION share/applications)
