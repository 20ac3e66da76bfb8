// SPDX-License-Identifier: LGPL-2.1-or-later
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "lookups.h"
#include "nss_layout.h"
#include "support/log_capture.h"
#include "support/standin_daemon.h"

namespace korvanthel {
namespace {

using testing::NssLayout;
using testing::StandinDaemon;

// Gid, gecos, home and shell differ from those of kCachedAlice, while name and uid agree.
constexpr const char* kAliceDirectory =
    R"({"users":[{"name":"alice@example.com","uid":1000,"gid":1000,
    "gecos":"Alice","homedir":"/home/alice","shell":"/bin/bash"}]})";

// Shares the name and uid of the directory's alice, so a lookup by either key can find it in the
// cache, and differs in the other fields so that the answer shows where it came from.
const NssUser kCachedAlice = {"alice@example.com", 1000,           1001,
                              "Alice (cached)",    "/home/cached", "/bin/sh"};

// Decides whether the check on stored records can run. Tests that need a filled cache have
// NssLayout write it instead.
bool lookups_write_the_cache() { return getuid() == 0; }

// HasNoUser and Garbage both leave a daemon running: one serves an empty directory, the other is
// started with --garbage. Stopped means that nothing answers on the configured socket.
enum class Daemon { AnswersUser, HasNoUser, Stopped, Garbage };
// Miss is a cache that opens but holds only another user, which is a different case from one that
// cannot be opened.
enum class Cache { Hit, Miss, Unopenable };

struct OutcomeRow {
  const char* name;
  Daemon daemon;
  Cache cache;
  Outcome outcome;
  // Must not be null in a Success row, because the test builds a std::string from it.
  const char* gecos;  // of the answer, when Success: tells the daemon's record from the cache's
};

// The daemon's record wins over the cache, and the cache answers when the daemon gives no usable
// record. When neither has the user, the daemon's state decides: a running one gives NotFound,
// even if its answer was garbage, and a stopped one gives Unavail.
constexpr OutcomeRow kOutcomeRows[] = {
    {"daemon answers, cache hit", Daemon::AnswersUser, Cache::Hit, Outcome::Success, "Alice"},
    {"daemon answers, no cache", Daemon::AnswersUser, Cache::Unopenable, Outcome::Success, "Alice"},
    {"daemon has no such user, cache hit", Daemon::HasNoUser, Cache::Hit, Outcome::Success,
     "Alice (cached)"},
    {"daemon has no such user, cache miss", Daemon::HasNoUser, Cache::Miss, Outcome::NotFound,
     nullptr},
    {"daemon has no such user, no cache", Daemon::HasNoUser, Cache::Unopenable, Outcome::NotFound,
     nullptr},
    {"daemon stopped, cache hit", Daemon::Stopped, Cache::Hit, Outcome::Success, "Alice (cached)"},
    {"daemon stopped, cache miss", Daemon::Stopped, Cache::Miss, Outcome::Unavail, nullptr},
    {"daemon stopped, no cache", Daemon::Stopped, Cache::Unopenable, Outcome::Unavail, nullptr},
    {"garbage answer, cache hit", Daemon::Garbage, Cache::Hit, Outcome::Success, "Alice (cached)"},
    {"garbage answer, cache miss", Daemon::Garbage, Cache::Miss, Outcome::NotFound, nullptr},
    {"garbage answer, no cache", Daemon::Garbage, Cache::Unopenable, Outcome::NotFound, nullptr},
};

// Runs one row against each of the three lookups that share the daemon-then-cache steps.
TEST(UserLookup, OutcomeOfDaemonAndCache) {
  for (const OutcomeRow& row : kOutcomeRows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own daemon and layout, so nothing cached or stopped in one row reaches the
    // next.
    StandinDaemon daemon(row.daemon == Daemon::HasNoUser ? "{}" : kAliceDirectory,
                         row.daemon == Daemon::Garbage ? std::vector<std::string>{"--garbage"}
                                                       : std::vector<std::string>{});
    NssLayout layout(daemon.socket_path());
    if (row.cache == Cache::Hit) layout.cache(kCachedAlice);
    if (row.cache == Cache::Miss)
      layout.cache({"bob@example.com", 1002, 1002, "Bob", "/home/bob", "/bin/sh"});
    if (row.cache == Cache::Unopenable) layout.block_cache();
    // Stopped only after its socket path has gone into the layout, so the lookups have a
    // configured path with no daemon behind it.
    if (row.daemon == Daemon::Stopped) daemon.stop();

    // As root, a daemon answer may rewrite the cache between these calls. That touches only rows
    // where the daemon has the user, and those expect its record from all three lookups.
    const auto by_name = lookup_user_by_name("alice", layout.paths());
    const auto by_uid = lookup_user_by_uid(1000, layout.paths());
    const auto shadow = lookup_shadow_by_name("alice", layout.paths());
    EXPECT_EQ(by_name.outcome, row.outcome);
    EXPECT_EQ(by_uid.outcome, row.outcome);
    EXPECT_EQ(shadow.outcome, row.outcome);
    if (row.outcome != Outcome::Success) {
      // A lookup that fails must leave the record empty as well as report the outcome.
      EXPECT_FALSE(by_name.record || by_uid.record || shadow.record);
      continue;
    }
    // The records are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(by_name.record && by_uid.record && shadow.record);
    // The gecos tells the two sources apart: "Alice (cached)" selects gid 1001, /home/cached and
    // /bin/sh, while "Alice" selects gid 1000, /home/alice and /bin/bash.
    const bool cached = std::string(row.gecos) == kCachedAlice.gecos;
    const PasswdEntry expected = {"alice",
                                  "x",
                                  1000,
                                  cached ? 1001u : 1000u,
                                  row.gecos,
                                  cached ? "/home/cached" : "/home/alice",
                                  cached ? "/bin/sh" : "/bin/bash"};
    EXPECT_EQ(*by_name.record, expected);
    EXPECT_EQ(*by_uid.record, expected);
    EXPECT_EQ(shadow.record->name, "alice");
  }
}

TEST(UserLookup, RequestsAskForTheAccountAndAnswersAreStoredAsReceived) {
  StandinDaemon daemon(kAliceDirectory);
  NssLayout layout(daemon.socket_path());
  ASSERT_EQ(lookup_user_by_name("alice", layout.paths()).outcome, Outcome::Success);
  ASSERT_EQ(lookup_user_by_uid(1000, layout.paths()).outcome, Outcome::Success);
  ASSERT_EQ(lookup_shadow_by_name("alice", layout.paths()).outcome, Outcome::Success);

  const auto requests = daemon.requests();
  // The entries are read by index next, so the count has to be right before going on.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].text, R"({"NssAccountByName":"alice@example.com"})");
  EXPECT_EQ(requests[1].text, R"({"NssAccountByUid":1000})");
  EXPECT_EQ(requests[2].text, R"({"NssAccountByName":"alice@example.com"})");
  EXPECT_EQ(requests[1].connection, 2u);  // each lookup has its own connection

  // Placed after the request checks so that they run for every user. GTEST_SKIP returns from the
  // test, leaving out only the cache comparison.
  if (!lookups_write_the_cache()) GTEST_SKIP() << "only root processes write the cache";
  const NssUser received = {"alice@example.com", 1000, 1000, "Alice", "/home/alice", "/bin/bash"};
  // The cache keeps the full directory name, although the lookups answer with "alice". Three
  // answers for the same account leave a single record.
  EXPECT_EQ(layout.cached_users(), std::vector<NssUser>{received});
}

// Which account is asked for, and which name the answer carries.
TEST(UserLookup, TargetAndLocalName) {
  struct Row {
    const char* name;
    const char* requested;
    const char* asked;    // nullptr: the daemon is not asked at all
    const char* pw_name;  // when found
  };
  static constexpr Row kRows[] = {
      {"local name of the user map", "al", "alice@example.com", "al"},
      {"account of the user map, after lower-casing", "ALICE@Example.COM", "alice@example.com",
       "al"},
      {"user map matches local names byte for byte", "AL", "AL@example.com", nullptr},
      {"default domain appended, then stripped from the answer", "bob", "bob@example.com", "bob"},
      {"another domain is kept", "carol@other.org", "carol@other.org", "carol@other.org"},
      {"never-sent name", "gdm", nullptr, nullptr},
      {"blank name", "  ", nullptr, nullptr},
  };
  StandinDaemon daemon(R"({"users":[
      {"name":"alice@example.com","uid":1000,"gid":1000,"gecos":"","homedir":"/h/a","shell":"/bin/sh"},
      {"name":"bob@example.com","uid":1001,"gid":1001,"gecos":"","homedir":"/h/b","shell":"/bin/sh"},
      {"name":"carol@other.org","uid":1002,"gid":1002,"gecos":"","homedir":"/h/c","shell":"/bin/sh"}]})");
  NssLayout layout(daemon.socket_path());
  layout.write_user_map("al : Alice@Example.com\n");

  // The daemon's request list keeps growing over the rows, so this remembers where the current
  // row's requests begin.
  std::size_t seen = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const auto passwd = lookup_user_by_name(row.requested, layout.paths());
    const auto shadow = lookup_shadow_by_name(row.requested, layout.paths());
    const auto requests = daemon.requests();
    if (row.asked == nullptr) {
      EXPECT_EQ(requests.size(), seen);
    } else {
      // One request from the passwd lookup and one from the shadow lookup. The first row moves the
      // total from 0 to 2, and five asking rows bring it to 10, where the last two rows must leave
      // it.
      ASSERT_EQ(requests.size(), seen + 2);
      const std::string expected = std::string(R"({"NssAccountByName":")") + row.asked + "\"}";
      EXPECT_EQ(requests[seen].text, expected);
      EXPECT_EQ(requests[seen + 1].text, expected);
    }
    seen = requests.size();
    if (row.pw_name == nullptr) {
      EXPECT_EQ(passwd.outcome, Outcome::NotFound);
      EXPECT_EQ(shadow.outcome, Outcome::NotFound);
      continue;
    }
    ASSERT_EQ(passwd.outcome, Outcome::Success);
    ASSERT_EQ(shadow.outcome, Outcome::Success);
    EXPECT_EQ(passwd.record->name, row.pw_name);
    EXPECT_EQ(shadow.record->name, row.pw_name);
  }
}

TEST(UserLookup, ByUidNameIsAlwaysMappedFromTheDirectoryName) {
  // The user map names a local name for the account, but a by-uid lookup has no target.
  StandinDaemon daemon(kAliceDirectory);
  NssLayout layout(daemon.socket_path());
  layout.write_user_map("al:alice@example.com\n");
  const auto result = lookup_user_by_uid(1000, layout.paths());
  ASSERT_EQ(result.outcome, Outcome::Success);
  // The answer is the directory name with the default domain stripped, not the "al" that a lookup
  // by that name would return.
  EXPECT_EQ(result.record->name, "alice");
  // No account has this uid and the daemon is running, so the outcome is NotFound rather than
  // Unavail.
  EXPECT_EQ(lookup_user_by_uid(4242, layout.paths()).outcome, Outcome::NotFound);
}

TEST(UserLookup, ShadowRecordCarriesOnlyTheNameAndConstants) {
  StandinDaemon daemon(kAliceDirectory);
  NssLayout layout(daemon.socket_path());
  const auto result = lookup_shadow_by_name("alice", layout.paths());
  ASSERT_EQ(result.outcome, Outcome::Success);
  // Written in the field order of ShadowEntry. The name is already the local one, without the
  // domain that the directory holds.
  const ShadowEntry expected = {"alice", "x", -1, 0, 99999, 7, -1, -1, 0};
  EXPECT_EQ(*result.record, expected);
}

TEST(UserLookup, UnloadableConfigurationIsUnavailWithoutAskingTheDaemon) {
  StandinDaemon daemon(kAliceDirectory);
  testing::TempDir root;
  // The socket path is valid and a daemon is listening there, so the empty request list at the end
  // shows that the lookups stopped at the configuration. The line without a key is what makes it
  // unloadable.
  root.write("etc/korvanthel/korvanthel.conf",
             "[global]\nsocket_path = " + daemon.socket_path() + "\n= no key\n");
  const SystemPaths paths = SystemPaths::under(root.path());
  EXPECT_EQ(lookup_user_by_name("alice", paths).outcome, Outcome::Unavail);
  EXPECT_EQ(lookup_user_by_uid(1000, paths).outcome, Outcome::Unavail);
  EXPECT_EQ(lookup_shadow_by_name("alice", paths).outcome, Outcome::Unavail);
  EXPECT_TRUE(daemon.requests().empty());
}

// Each step of a lookup takes its settings from the same reading of the configuration: a value
// that does not parse is reported once per lookup, not once per step that uses it.
TEST(UserLookup, AMalformedSettingIsLoggedOncePerLookup) {
  StandinDaemon daemon(kAliceDirectory);
  NssLayout layout(daemon.socket_path(),
                   "domains = example.com\nconnection_timeout = soon\ncn_name_mapping = maybe\n");
  testing::LogCapture log;
  auto count = [&](const std::string& prefix) {
    int found = 0;
    // Searching backwards from position 0 can match only at the start, so this counts messages
    // that begin with the prefix.
    for (const auto& event : log.events()) found += event.message.rfind(prefix, 0) == 0 ? 1 : 0;
    return found;
  };
  const struct {
    const char* name;
    // The lambdas capture the layout, so they cannot become plain function pointers. std::function
    // gives both rows one type.
    std::function<Outcome()> lookup;
  } rows[] = {
      {"by name", [&] { return lookup_user_by_name("alice", layout.paths()).outcome; }},
      {"by uid", [&] { return lookup_user_by_uid(1000, layout.paths()).outcome; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Drops what the previous row logged, so that each count covers a single lookup.
    log.clear();
    EXPECT_EQ(row.lookup(), Outcome::Success);
    EXPECT_EQ(count("Failed parsing connection_timeout from config: soon"), 1);
    EXPECT_EQ(count("Failed parsing boolean setting from config: maybe"), 1);
  }
}

}  // namespace
}  // namespace korvanthel
