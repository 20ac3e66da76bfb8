// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mapping/user_map.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/fifo.h"
#include "support/temp_dir.h"

namespace korvanthel {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct MapCase {
  const char* name;
  std::string file;
  Pairs present;                    // local name -> directory account name, both directions
  std::vector<std::string> absent;  // local names without a pair
  std::vector<std::string> absent_accounts = {};
};

TEST(LoadUserMap, Lines) {
  const MapCase cases[] = {
      {"blanks around the colon, case folded on the right only",
       "Alice : Alice@Example.COM\n",
       {{"Alice", "alice@example.com"}},
       {"alice"}},
      {"first line for a local name wins",
       "alice:alice@example.com\nalice:other@example.com\n",
       {{"alice", "alice@example.com"}},
       {}},
      {"a taken account ignores the whole later line",
       "alice:alice@example.com\nbob:ALICE@example.com\n",
       {{"alice", "alice@example.com"}},
       {"bob"}},
      {"nothing after the colon",
       "carol:\ncarol: \ndave:dave@example.com\n",
       {{"dave", "dave@example.com"}},
       {"carol"}},
      {"no colon", "erin\n", {}, {"erin"}},
      {"nothing before the colon", " :frank@example.com\n", {}, {"", " "}, {"frank@example.com"}},
      {"comments and blank lines",
       "# alice:alice@example.com\n   #bob:bob@example.com\n\n \t \ncarol:carol@example.com",
       {{"carol", "carol@example.com"}},
       {"alice", "bob", "# alice", "#bob"}},
      {"hash after text is part of the name",
       "a#b:ab@example.com\n",
       {{"a#b", "ab@example.com"}},
       {}},
      {"CRLF",
       "alice:alice@example.com\r\nbob:bob@example.com\r\n",
       {{"alice", "alice@example.com"}, {"bob", "bob@example.com"}},
       {}},
      {"only the first colon splits",
       "alice:a:b@example.com\n",
       {{"alice", "a:b@example.com"}},
       {}},
      {"Unicode blanks trimmed and letters lowered",
       "\xe2\x80\x83J\xc3\xb6rg\xe2\x80\x83:\xc2\xa0J\xc3\x96RG@B\xc3\x84R.example\xc2\xa0\n",
       {{"J\xc3\xb6rg", "j\xc3\xb6rg@b\xc3\xa4r.example"}},
       {}},
  };
  for (const MapCase& row : cases) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    UserMap map = load_user_map(dir.write("user-map", row.file));
    for (const auto& [local, account] : row.present) {
      EXPECT_EQ(map.directory_name_for(local), account);
      EXPECT_EQ(map.local_name_for(account), local);
    }
    for (const std::string& local : row.absent) {
      EXPECT_FALSE(map.directory_name_for(local)) << local;
    }
    for (const std::string& account : row.absent_accounts) {
      EXPECT_FALSE(map.local_name_for(account)) << account;
    }
  }
}

TEST(LoadUserMap, ReverseLookupIsExact) {
  testing::TempDir dir;
  UserMap map = load_user_map(dir.write("user-map", "Alice:Alice@Example.com\n"));
  EXPECT_EQ(map.local_name_for("alice@example.com"), "Alice");
  EXPECT_FALSE(map.local_name_for("Alice@Example.com"));  // callers lower-case first
  EXPECT_FALSE(map.directory_name_for("alice"));
}

TEST(LoadUserMap, UnreadableFilesGiveAnEmptyMap) {
  testing::TempDir dir;
  // Why the map is empty, for the lookup trace: an absent file is not an unreadable one.
  const struct {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {
      {"missing", dir / "missing", "does not exist"},
      {"a directory", dir.path(), "cannot be read: Is a directory"},
      {"not UTF-8", dir.write("latin1", "alice:alice@example.com\nj\xf6rg:j@example.com\n"),
       "is not UTF-8 text"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    UserMap map = load_user_map(row.path);
    EXPECT_FALSE(map.directory_name_for("alice"));
    EXPECT_EQ(map.unread_reason(), row.reason);
  }
  EXPECT_EQ(load_user_map(dir.write("map", "a : a@example.com\n")).unread_reason(), "");
}

// A FIFO at the map's path must not hang every lookup. With no writer it is an empty file; with a
// writer that has not finished, the read fails part-way and, as for any read error, the map is
// empty: the pair already sent is not used.
TEST(LoadUserMap, AFifoGivesAnEmptyMapWithoutWaiting) {
  testing::TempDir dir;
  testing::EndIfStuck guard(20);
  for (const auto writer : {testing::Fifo::Writer::None, testing::Fifo::Writer::Holding}) {
    SCOPED_TRACE(writer == testing::Fifo::Writer::None ? "no writer" : "a writer still there");
    testing::Fifo fifo(dir / "user-map", writer, "alice:alice@example.com\n");
    EXPECT_FALSE(load_user_map(fifo.path()).directory_name_for("alice"));
  }
}

}  // namespace
}  // namespace korvanthel
