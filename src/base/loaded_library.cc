// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/loaded_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace korvanthel {

void LoadedLibrary::open() {
  // Local: the functions are there only for the code that asked for them.
  void* library = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::snprintf(failure_, sizeof failure_, "%s", ::dlerror());
    return;
  }
  // All of them are checked before any is used: a library too old for one of them is not used.
  for (std::size_t i = 0; i < function_names_.size(); ++i) {
    (void)::dlerror();
    functions_[i] = ::dlsym(library, function_names_[i]);
    if (functions_[i] == nullptr) {
      const char* error = ::dlerror();
      std::snprintf(failure_, sizeof failure_, "%s", error != nullptr ? error : function_names_[i]);
      for (std::size_t j = 0; j <= i; ++j) functions_[j] = nullptr;
      ::dlclose(library);
      return;
    }
  }
  loaded_.store(true, std::memory_order_release);
}

}  // namespace korvanthel
