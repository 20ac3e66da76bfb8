# SPDX-License-Identifier: LGPL-2.1-or-later
# The native messaging host manifests of brelvane, written by the build. The text is the one
# brelvane-register writes (render_manifest); tests/registration compares the two.

set(BRELVANE_HOST_NAME "org.korvanthel.brelvane")

# Fails the configure step on the first id of the list that its family does not accept.
function(brelvane_check_extension_ids family setting)
  string(REPEAT "[0-9a-fA-F]" 4 hex4)
  string(REPEAT "[0-9a-fA-F]" 8 hex8)
  string(REPEAT "[0-9a-fA-F]" 12 hex12)
  set(uuid "^\\{${hex8}-${hex4}-${hex4}-${hex4}-${hex12}\\}$")
  foreach(id IN LISTS ARGN)
    string(LENGTH "${id}" length)
    if(family STREQUAL "chromium")
      if(NOT (length EQUAL 32 AND id MATCHES "^[a-p]+$"))
        message(FATAL_ERROR "${setting}: malformed Chromium extension id '${id}' "
                            "(an id is 32 letters a to p)")
      endif()
    elseif(NOT (id MATCHES "${uuid}" OR id MATCHES "^[A-Za-z0-9._-]*@[A-Za-z0-9._-]+$"))
      message(FATAL_ERROR "${setting}: malformed Firefox add-on id '${id}' "
                          "(an id is like name@example.org or a UUID in braces)")
    endif()
  endforeach()
endfunction()

# Writes the manifest of one family (chromium or firefox) for the host path and the ids.
function(brelvane_write_manifest family host_path output)
  set(name org.korvanthel.brelvane)
  set(description "Directory single sign-on for the browser through the identity broker")
  if(host_path MATCHES "[\"\\\\]" OR NOT host_path MATCHES "^/")
    message(FATAL_ERROR "brelvane's installed path '${host_path}' cannot go into a manifest: it "
                        "must be absolute, without quotes or backslashes")
  endif()
  set(entries "")
  foreach(id IN LISTS ARGN)
    if(family STREQUAL "chromium")
      list(APPEND entries "    \"chrome-extension://${id}/\"")
    else()
      list(APPEND entries "    \"${id}\"")
    endif()
  endforeach()
  list(JOIN entries ",\n" entries)
  if(family STREQUAL "chromium")
    set(key allowed_origins)
  else()
    set(key allowed_extensions)
  endif()
  file(CONFIGURE OUTPUT ${output} @ONLY CONTENT [[{
  "name": "@name@",
  "description": "@description@",
  "path": "@host_path@",
  "type": "stdio",
  "@key@": [
@entries@
  ]
}
]])
endfunction()
