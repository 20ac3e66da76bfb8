// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/loaded_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace korvanthel {

void LoadedLibrary::open() {
  for (const char* soname : sonames_) {
    if (open_as(soname)) {
      failure_[0] = '\0';
      loaded_.store(true, std::memory_order_release);
      return;
    }
  }
}

bool LoadedLibrary::open_as(const char* soname) {
  // Local: the functions are there only for the code that asked for them.
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = ::dlerror();
    add_failure(error != nullptr ? error : soname);
    return false;
  }
  // All of them are checked before any is used: a library too old for one of them is not used.
  for (std::size_t i = 0; i < function_names_.size(); ++i) {
    (void)::dlerror();
    functions_[i] = ::dlsym(library, function_names_[i]);
    if (functions_[i] == nullptr) {
      const char* error = ::dlerror();
      add_failure(error != nullptr ? error : function_names_[i]);
      for (std::size_t j = 0; j <= i; ++j) functions_[j] = nullptr;
      ::dlclose(library);
      return false;
    }
  }
  return true;
}

// The reasons of every name tried, in order, cut to the buffer.
void LoadedLibrary::add_failure(const char* reason) {
  const std::size_t used = std::strlen(failure_);
  std::snprintf(failure_ + used, sizeof failure_ - used, "%s%s", used == 0 ? "" : "; ", reason);
}

}  // namespace korvanthel
