# Debian packages, built with CPack (preset `package`, then `cpack -G DEB`):
#
#   zorvan         the client Zorvan and the node computer/Zorvan_C in the
#                  program directory /usr/lib/zorvan with its installed
#                  defaults and help, the launcher /usr/bin/zorvan, the
#                  desktop entry (handler of zorvan: links), the icon in the
#                  hicolor theme, zorvan(1); deploy.ini is the conffile
#                  /etc/zorvan/deploy.ini, linked from the program directory.
#   zorvan-server  /usr/sbin/zorvan-server, its systemd unit, the conffile
#                  /etc/default/zorvan-server and zorvan-server(8).
#
# Without ZORVAN_PACKAGING nothing here changes the build: `cmake --install`
# lays out a self-contained program directory under the install prefix
# (scripts/run, the end-to-end tests). See docs/PACKAGING.md.
option(ZORVAN_PACKAGING "Install into the Debian package layout and set up CPack's DEB packages" OFF)
if(NOT ZORVAN_PACKAGING)
  return()
endif()

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  message(FATAL_ERROR "ZORVAN_PACKAGING builds Debian packages and needs Linux")
endif()

# Everything without its own component belongs to the client package.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME zorvan)
# The program directory: what `cmake --install` calls the prefix. The rules of
# the client, the node and the data install relative to it; the files that
# Debian places elsewhere install to absolute paths below.
set(ZORVAN_PROGRAM_DIR /usr/lib/zorvan)
set(CMAKE_INSTALL_PREFIX ${ZORVAN_PROGRAM_DIR} CACHE PATH "The program directory of the package layout" FORCE)

set(ZORVAN_PACKAGE_MAINTAINER "Zorvan maintainers <maintainers@zorvan.example.org>"
  CACHE STRING "Maintainer field of the Debian packages")

# Debian's hardening flags (fortified functions, stack protector, full RELRO),
# as dpkg-buildflags gives them; the build type keeps its own -O level.
find_program(ZORVAN_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${ZORVAN_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE zv_flags_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "(^| )-(g|O[0-9s]?)( |$)" " " zv_flags_${kind} "${zv_flags_${kind}}")
  string(REGEX REPLACE "(^| )-(g|O[0-9s]?)( |$)" " " zv_flags_${kind} "${zv_flags_${kind}}")
endforeach()
string(APPEND CMAKE_C_FLAGS " ${zv_flags_CPPFLAGS} ${zv_flags_CFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${zv_flags_CPPFLAGS} ${zv_flags_CXXFLAGS}")
# Immediate binding too, which dpkg-buildflags adds only with hardening=+all.
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${zv_flags_LDFLAGS} -Wl,-z,now")
# CPack strips the programs with this (see packaging/strip).
set(CMAKE_STRIP ${PROJECT_SOURCE_DIR}/packaging/strip CACHE FILEPATH "Strip of the package build" FORCE)

set(zv_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(zv_pkg_out ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${zv_pkg_out})

# Links: /usr/bin/zorvan starts the client in its program directory (the
# client finds its node and data next to the file the link resolves to);
# the program directory's deploy.ini is the conffile in /etc.
file(MAKE_DIRECTORY ${zv_pkg_out}/links)
file(CREATE_LINK ../lib/zorvan/Zorvan ${zv_pkg_out}/links/zorvan SYMBOLIC)
install(FILES ${zv_pkg_out}/links/zorvan DESTINATION /usr/bin COMPONENT zorvan)
file(CREATE_LINK /etc/zorvan/deploy.ini ${zv_pkg_out}/links/deploy.ini SYMBOLIC)
install(FILES ${zv_pkg_out}/links/deploy.ini DESTINATION computer COMPONENT zorvan)
install(FILES ${PROJECT_SOURCE_DIR}/data/deploy.ini DESTINATION /etc/zorvan COMPONENT zorvan)

# The icon: the logo the client draws for its windows, rendered at build time.
add_executable(zv_render_icon ${zv_pkg}/render_icon.cpp)
target_link_libraries(zv_render_icon PRIVATE client_ui zorvan_flags)
set(zv_icon_sizes 16 22 24 32 48 64 128 256)
set(zv_icon_args)
set(zv_icon_files)
foreach(size ${zv_icon_sizes})
  set(png ${zv_pkg_out}/icons/${size}x${size}/zorvan.png)
  list(APPEND zv_icon_args ${size} ${png})
  list(APPEND zv_icon_files ${png})
  install(FILES ${png} DESTINATION /usr/share/icons/hicolor/${size}x${size}/apps COMPONENT zorvan)
endforeach()
set(zv_icon_dirs)
foreach(png ${zv_icon_files})
  get_filename_component(dir ${png} DIRECTORY)
  list(APPEND zv_icon_dirs ${dir})
endforeach()
add_custom_command(
  OUTPUT ${zv_icon_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zv_icon_dirs}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:zv_render_icon> ${zv_icon_args}
  DEPENDS zv_render_icon
  COMMENT "Rendering the icon zorvan.png"
  VERBATIM)
add_custom_target(package_icons ALL DEPENDS ${zv_icon_files})

# Manual pages, changelogs and copyright files, compressed as Debian wants them.
find_program(ZORVAN_GZIP gzip REQUIRED)
string(TIMESTAMP zv_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP zv_copyright_years "%Y" UTC)
set(zv_gz_files)
function(zv_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${ZORVAN_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY ZV_GZ_FILES ${output})
endfunction()
zv_gzip(${zv_pkg}/zorvan.1 ${zv_pkg_out}/zorvan.1.gz)
install(FILES ${zv_pkg_out}/zorvan.1.gz DESTINATION /usr/share/man/man1 COMPONENT zorvan)
zv_gzip(${zv_pkg}/zorvan-server.8 ${zv_pkg_out}/zorvan-server.8.gz)
install(FILES ${zv_pkg_out}/zorvan-server.8.gz DESTINATION /usr/share/man/man8 COMPONENT server)
foreach(zv_pkg_name zorvan zorvan-server)
  if(zv_pkg_name STREQUAL "zorvan")
    set(component zorvan)
  else()
    set(component server)
  endif()
  configure_file(${zv_pkg}/changelog.in ${zv_pkg_out}/doc/${zv_pkg_name}/changelog @ONLY)
  configure_file(${zv_pkg}/copyright.in ${zv_pkg_out}/doc/${zv_pkg_name}/copyright @ONLY)
  zv_gzip(${zv_pkg_out}/doc/${zv_pkg_name}/changelog ${zv_pkg_out}/doc/${zv_pkg_name}/changelog.gz)
  install(FILES ${zv_pkg_out}/doc/${zv_pkg_name}/changelog.gz ${zv_pkg_out}/doc/${zv_pkg_name}/copyright
    DESTINATION /usr/share/doc/${zv_pkg_name} COMPONENT ${component})
endforeach()
get_property(zv_gz_files DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY ZV_GZ_FILES)
add_custom_target(package_docs ALL DEPENDS ${zv_gz_files})

# The server's service.
install(FILES ${zv_pkg}/zorvan-server.service DESTINATION /lib/systemd/system COMPONENT server)
install(FILES ${zv_pkg}/zorvan-server.default DESTINATION /etc/default RENAME zorvan-server COMPONENT server)

# CPack: one package per component, dependencies from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvan)
set(CPACK_PACKAGE_VENDOR "Zorvan")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZORVAN_PROGRAM_DIR})
set(CPACK_PACKAGE_CONTACT "${ZORVAN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZORVAN_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL zorvan server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# CPack lists the packaging prefix /usr/lib/zorvan in every package, so
# zorvan-server carries it empty (see docs/PACKAGING.md).

set(CPACK_DEBIAN_ZORVAN_PACKAGE_NAME zorvan)
set(CPACK_DEBIAN_ZORVAN_PACKAGE_SECTION education)
# The windows are drawn in Noto Sans CJK. (QtWebEngineProcess, which the
# search page's browser runs, comes in through libQt6WebEngineCore's symbols
# file as libqt6webenginecore6-bin.)
set(CPACK_DEBIAN_ZORVAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
# CPack marks no conffiles by itself.
set(CPACK_DEBIAN_ZORVAN_PACKAGE_CONTROL_EXTRA ${zv_pkg}/zorvan/conffiles)
set(CPACK_DEBIAN_ZORVAN_DESCRIPTION "peer-to-peer sharing of teaching resources for teachers
Zorvan lets teachers share and download teaching resources (lesson plans,
slides, exercises) with each other. This package holds the windowed client
Zorvan, whose interface is in Chinese, and the background serving node
Zorvan_C, which offers the teacher's library to other teachers.

The client handles zorvan: links from web browsers. It needs a Zorvan
server, named in /etc/zorvan/deploy.ini.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME zorvan-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${zv_pkg}/server/conffiles ${zv_pkg}/server/postinst ${zv_pkg}/server/prerm ${zv_pkg}/server/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "central server, relay server and search portal of Zorvan
The server keeps the accounts of a school's teachers, the index of the
teaching resources their computers share and their points; it answers the
NAT detection of the Zorvan programs, relays transfers between computers
that cannot reach each other, and serves the search portal.

It runs as the systemd service zorvan-server, configured in
/etc/default/zorvan-server, with its database in /var/lib/zorvan-server.")

include(CPack)
