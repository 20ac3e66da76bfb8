// SPDX-License-Identifier: LGPL-2.1-or-later
// The module's cursors in the child of a fork taken while another thread is inside an
// enumeration call: the child must neither wait for ever on the lock nor serve the parent's list.
#include "enumeration_cursors.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvanthel {
namespace {

using Groups = LookupResult<std::vector<GroupEntry>>;

nss_status set_groups(std::vector<GroupEntry> groups) {
  return run_set_call(group_cursor(), [&] { return Groups::success(std::move(groups)); });
}

// The name of the next group, "" past the end, "unavail" without a list.
std::string next_group() {
  std::vector<char> buffer(256);
  struct group record {};
  int err = 0;
  nss_status status = run_get_call(group_cursor(), &record, buffer.data(), buffer.size(), &err);
  if (status == NSS_STATUS_UNAVAIL) return "unavail";
  return status == NSS_STATUS_SUCCESS ? record.gr_name : "";
}

// Runs check in a forked child, which gives up after 10 s; true when it returned true there.
template <class Check>
bool in_child(Check check) {
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);
    ::_exit(check() ? 0 : 1);  // no exit handlers: the child ends with the parent's threads' state
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) ADD_FAILURE() << "child ended by signal " << WTERMSIG(status);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(EnumerationCursorsAfterFork, ALockHeldByAnotherThreadDoesNotHangTheChild) {
  std::mutex mutex;
  std::condition_variable changed;
  bool fetching = false;
  bool release = false;
  // A set call whose fetch waits, as one does for a slow daemon, holding the cursor's lock.
  std::thread enumerating([&] {
    run_set_call(group_cursor(), [&] {
      std::unique_lock<std::mutex> lock(mutex);
      fetching = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      return Groups::success({{"late", "x", 2, {}}});
    });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return fetching; });
  }

  EXPECT_TRUE(in_child([] {
    if (next_group() != "unavail") return false;
    if (set_groups({{"child", "x", 1, {"a"}}}) != NSS_STATUS_SUCCESS) return false;
    return next_group() == "child" && next_group().empty() &&
           run_end_call(group_cursor()) == NSS_STATUS_SUCCESS && next_group() == "unavail";
  }));

  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  enumerating.join();
  // The parent's own call was not disturbed.
  EXPECT_EQ(next_group(), "late");
  run_end_call(group_cursor());
}

TEST(EnumerationCursorsAfterFork, TheChildStartsWithoutTheParentsList) {
  ASSERT_EQ(set_groups({{"first", "x", 1, {}}, {"second", "x", 2, {}}}), NSS_STATUS_SUCCESS);
  ASSERT_EQ(next_group(), "first");
  EXPECT_TRUE(in_child([] { return next_group() == "unavail"; }));
  EXPECT_EQ(next_group(), "second");
  run_end_call(group_cursor());
}

}  // namespace
}  // namespace korvanthel
