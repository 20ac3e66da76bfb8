// SPDX-License-Identifier: LGPL-2.1-or-later
// Shared libraries opened when first needed rather than linked: a process that never needs one
// never maps it, nor what it links. A library and the functions taken from it come together or
// not at all, and stay for the life of the process.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <span>
#include <string_view>

namespace korvanthel {

// One library opened on first need: the run-time names (SONAMEs) it may have, tried in order, the
// names of the functions taken from it and, once it is loaded, their addresses in the same order.
// A constant-initialised global, so that nothing runs when the program or module that holds it is
// loaded.
class LoadedLibrary {
 public:
  constexpr LoadedLibrary(std::span<const char* const> sonames,
                          std::span<const char* const> function_names, void** functions)
      : sonames_(sonames), function_names_(function_names), functions_(functions) {}
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool loaded() const { return loaded_.load(std::memory_order_acquire); }
  // Why the library or one of its functions could not be had; empty while it has not failed.
  std::string_view failure() const { return failure_; }

 private:
  template <LoadedLibrary& library>
  friend bool load_library();
  void open();
  bool open_as(const char* soname);
  void add_failure(const char* reason);

  std::span<const char* const> sonames_;
  std::span<const char* const> function_names_;
  void** functions_;
  std::atomic<bool> loaded_{false};
  pthread_once_t once_ = PTHREAD_ONCE_INIT;
  char failure_[512] = {};
};

// True once the library is open and every one of its functions is found, loading it at the
// first call in the process; false, for good, when it cannot be: library.failure() says why.
// pthread_once rather than a lock or a function-local static: the first call of every other
// thread waits for the one loading, and the C library lets the child of a fork taken meanwhile
// load it again, where a lock or a C++ guard held at the fork would wait for ever.
template <LoadedLibrary& library>
bool load_library() {
  if (library.loaded()) return true;
  ::pthread_once(&library.once_, [] { library.open(); });
  return library.loaded();
}

}  // namespace korvanthel
