# Run by CPack before it builds each package (CPACK_PRE_BUILD_SCRIPTS):
# removes the empty folders of the staging tree, such as the program
# directory /usr/lib/zorvan in the staging folder of zorvan-server.
file(GLOB_RECURSE zv_dirs LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(SORT zv_dirs)
list(REVERSE zv_dirs)
foreach(dir ${zv_dirs})
  if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
    file(GLOB entries "${dir}/*" "${dir}/.*")
    if(NOT entries)
      file(REMOVE "${dir}")
      message(STATUS "Removed the empty folder ${dir}")
    endif()
  endif()
endforeach()
