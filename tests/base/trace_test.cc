// SPDX-License-Identifier: LGPL-2.1-or-later
// The trace: silent and free without an observer.
#include "base/trace.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvanthel {
namespace {

using Seen = std::vector<std::pair<std::string, std::string>>;

// The context must be the Seen given to set_observer. Topic and text are copied, so the record
// does not depend on the caller's strings.
void record(std::string_view topic, const std::string& text, void* context) {
  static_cast<Seen*>(context)->emplace_back(std::string(topic), text);
}

TEST(Trace, WithoutAnObserverNoTextIsBuilt) {
  // The observer setting outlives a single test, so it is cleared first.
  trace::set_observer(nullptr);
  bool built = false;
  trace::note("daemon", [&] {
    built = true;
    return std::string("never");
  });
  EXPECT_FALSE(trace::enabled());
  EXPECT_FALSE(built);
}

TEST(Trace, TheObserverSeesEachNoteUntilItIsRemoved) {
  Seen seen;
  trace::set_observer(&record, &seen);
  trace::note("config", [] { return std::string("/etc/korvanthel/korvanthel.conf: read"); });
  // seen is a local and the trace holds its address, so the observer must be removed before the
  // test returns.
  trace::set_observer(nullptr);
  trace::note("config", [] { return std::string("after removal"); });
  EXPECT_EQ(seen, (Seen{{"config", "/etc/korvanthel/korvanthel.conf: read"}}));
}

TEST(Trace, AnObserverThatThrowsDoesNotDisturbTheLookup) {
  trace::set_observer([](std::string_view, const std::string&, void*) {
    throw std::runtime_error("observer failed");
  });
  EXPECT_NO_THROW(trace::emit("daemon", "text"));
  // Removes the throwing observer so that later notes do not reach it.
  trace::set_observer(nullptr);
}

}  // namespace
}  // namespace korvanthel
