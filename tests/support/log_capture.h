// SPDX-License-Identifier: LGPL-2.1-or-later
// Installs a capturing log sink for the life of the object.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace korvanthel::testing {

// Collects log events in a vector that a test can read while other threads still log. Creating a
// LogCapture registers record with the object's address as context; record appends a copy of each
// event under the same mutex that events and clear take.
struct CapturedEvent {
  log::Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

class LogCapture {
 public:
  LogCapture() { log::set_sink(&LogCapture::record, this); }
  // Runs before the mutex and the vector are destroyed, so the sink is unset while they still
  // exist.
  ~LogCapture() { log::set_sink(nullptr); }
  // The registered context is this object's address, which a copy would not share.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedEvent> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  static void record(const log::Event& event, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->events_.push_back({event.level, std::string(event.target), event.message, event.fields});
  }

  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

}  // namespace korvanthel::testing
