# SPDX-License-Identifier: LGPL-2.1-or-later
# Run by CPack after each component is staged (CPACK_PRE_BUILD_SCRIPTS): every file a package
# installs under /etc becomes a conffile, as Debian requires, so that dpkg keeps an administrator's
# changes to it. The list is added to CPACK_DEBIAN_<COMPONENT>_PACKAGE_CONTROL_EXTRA, which the
# DEB generator reads after this script; a component with nothing under /etc gets no conffiles
# file at all (naming one that does not exist would make CPack warn).
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(list_file ${CPACK_KORVANTHEL_CONFFILES_DIR}/${component}/conffiles)
  file(REMOVE ${list_file})
  set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component})
  file(GLOB_RECURSE etc_files LIST_DIRECTORIES false RELATIVE ${staged} ${staged}/etc/*)
  if(etc_files)
    list(SORT etc_files)
    list(TRANSFORM etc_files PREPEND "/")
    list(JOIN etc_files "\n" text)
    file(WRITE ${list_file} "${text}\n")
    string(TOUPPER ${component} upper)
    list(APPEND CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${list_file})
  endif()
endforeach()
