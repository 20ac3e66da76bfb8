// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/trace.h"

#include <atomic>

namespace korvanthel::trace {
namespace {

struct Installed {
  Observer observer;
  void* context;
};

// Constant-initialised: no constructor runs when the module is loaded.
constinit std::atomic<const Installed*> g_installed{nullptr};
Installed g_slot;

}  // namespace

// Constant-initialised like the slot pointer.
constinit std::atomic<bool> detail::g_enabled{false};

void set_observer(Observer observer, void* context) {
  if (observer == nullptr) {
    detail::g_enabled.store(false, std::memory_order_relaxed);
    g_installed.store(nullptr, std::memory_order_release);
    return;
  }
  g_slot = Installed{observer, context};
  g_installed.store(&g_slot, std::memory_order_release);
  detail::g_enabled.store(true, std::memory_order_relaxed);
}

void emit(std::string_view topic, const std::string& text) {
  const Installed* installed = g_installed.load(std::memory_order_acquire);
  if (installed == nullptr) return;
  try {
    installed->observer(topic, text, installed->context);
  } catch (...) {
    // An observer's failure must never disturb the lookup it watches.
  }
}

}  // namespace korvanthel::trace
