// SPDX-License-Identifier: LGPL-2.1-or-later
// The decisions of a lookup (files read, names mapped, what was asked and what answered), for the
// check command that walks one lookup for an administrator. These are not log events: the
// lookups, the configuration loader and the cache never log. Nothing here knows who observes: a
// program that installs no observer pays one load of a null pointer per call site and builds no
// text.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace korvanthel::trace {

// topic is a short word ("config", "mapping", "daemon", "cache", ...), text one plain sentence.
using Observer = void (*)(std::string_view topic, const std::string& text, void* context);

// Installs (nullptr: removes) the process-wide observer. Not for use while lookups run.
void set_observer(Observer observer, void* context = nullptr);

namespace detail {
// Set while an observer is installed; read inline so that a call site costs one load.
extern std::atomic<bool> g_enabled;
}  // namespace detail

inline bool enabled() { return detail::g_enabled.load(std::memory_order_relaxed); }

void emit(std::string_view topic, const std::string& text);

// make() builds the text only when an observer is installed.
template <class MakeText>
inline void note(std::string_view topic, MakeText&& make) {
  if (enabled()) emit(topic, make());
}

}  // namespace korvanthel::trace
