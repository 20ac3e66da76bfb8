// SPDX-License-Identifier: LGPL-2.1-or-later
// The lookup of the loaded object that holds a code address, as the C library's _dl_find_object
// (glibc 2.35) answers it, made with dl_iterate_phdr, which every glibc has. The C++ runtime
// linked into the module unwinds a thrown exception with GCC's own unwinder, which asks
// _dl_find_object for each frame when it was built against glibc 2.35 or later: that would make
// the module need a C library newer than the oldest release it serves (the RHEL 9 family has
// 2.34). The module is linked with --wrap=_dl_find_object, so the unwinder asks this instead.
#pragma once

#include <dlfcn.h>

namespace korvanthel {

// 0 and the object's mapping and exception handling data (dlfo_link_map left null: the unwinder
// reads only dlfo_eh_frame), or -1 when no loaded object holds address.
int find_object(void* address, dl_find_object* result) noexcept;

}  // namespace korvanthel
