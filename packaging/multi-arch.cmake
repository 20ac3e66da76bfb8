# SPDX-License-Identifier: LGPL-2.1-or-later
# Run by CPack once the packages are built (CPACK_POST_BUILD_SCRIPTS): CPack's DEB generator writes
# no Multi-Arch field, so each package named in CPACK_KORVANTHEL_MULTI_ARCH (PACKAGE=VALUE) is
# unpacked, given the field and built again with dpkg-deb. Every date in it is SOURCE_DATE_EPOCH,
# so that the package stays reproducible.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND dpkg-deb --field ${deb} Package OUTPUT_VARIABLE package
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(value "")
  foreach(entry IN LISTS CPACK_KORVANTHEL_MULTI_ARCH)
    if(entry MATCHES "^${package}=(.+)$")
      set(value ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(value STREQUAL "")
    continue()
  endif()
  set(root ${deb}.tree)
  file(REMOVE_RECURSE ${root})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${root} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${root}/DEBIAN/control control)
  string(REGEX REPLACE "\nMulti-Arch: [^\n]*" "" control "${control}")
  # After the Architecture field, where Debian's own packages have it.
  string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: ${value}\n" control
         "${control}")
  file(WRITE ${root}/DEBIAN/control "${control}")
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    execute_process(
      COMMAND find ${root} -exec touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} {} +
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${root} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${root})
endforeach()
