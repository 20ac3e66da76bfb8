// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/log.h"

#include <atomic>

namespace korvanthel::log {
namespace {

// Sink and context are published together so a reader never pairs one sink with another's context.
struct Installed {
  Sink sink;
  void* context;
};

// Constant-initialised: no constructor runs when the module is loaded.
constinit std::atomic<const Installed*> g_installed{nullptr};
constinit std::atomic<int> g_generation{0};
Installed g_slots[2];

}  // namespace

void set_sink(Sink sink, void* context) {
  if (sink == nullptr) {
    g_installed.store(nullptr, std::memory_order_release);
    return;
  }
  // Two slots alternate so that a concurrent reader of the previous slot is not torn; sinks are
  // installed rarely (tests, start-up), never concurrently with each other.
  int slot = g_generation.fetch_add(1, std::memory_order_relaxed) & 1;
  g_slots[slot] = Installed{sink, context};
  g_installed.store(&g_slots[slot], std::memory_order_release);
}

bool enabled() { return g_installed.load(std::memory_order_acquire) != nullptr; }

void emit(Level level, std::string_view target, std::string message,
          std::vector<std::pair<std::string, std::string>> fields) {
  const Installed* installed = g_installed.load(std::memory_order_acquire);
  if (installed == nullptr) return;
  try {
    installed->sink(Event{level, target, std::move(message), std::move(fields)},
                    installed->context);
  } catch (...) {
    // A failing sink must never disturb the lookup that logged.
  }
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "UNKNOWN";
}

}  // namespace korvanthel::log
