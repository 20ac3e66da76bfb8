// SPDX-License-Identifier: LGPL-2.1-or-later
// Structured log events with a level and a target, which each library that logs names itself. The
// library installs no sink, so by default every event is dropped without being formatted; a host
// program or a test installs one.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvanthel::log {

enum class Level { Error, Warn, Info, Debug, Trace };

struct Event {
  Level level;
  std::string_view target;
  std::string message;  // may be empty: an event can carry only fields
  std::vector<std::pair<std::string, std::string>> fields;
};

using Sink = void (*)(const Event& event, void* context);

// Installs (or, with nullptr, removes) the process-wide sink. Safe from any thread; a sink must
// itself be thread-safe, since events arrive on whichever thread emitted them.
void set_sink(Sink sink, void* context = nullptr);

// True when a sink is installed: callers skip building message text otherwise.
bool enabled();

void emit(Level level, std::string_view target, std::string message,
          std::vector<std::pair<std::string, std::string>> fields = {});

inline void error(std::string_view target, std::string message) {
  if (enabled()) emit(Level::Error, target, std::move(message));
}
inline void debug(std::string_view target, std::string message) {
  if (enabled()) emit(Level::Debug, target, std::move(message));
}

std::string_view level_name(Level level);

}  // namespace korvanthel::log
