// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mapping/user_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace korvanthel {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One row of the table in Lines: the text of a map file and what lookups in it must give. Pairs in
// present are checked both ways, so the local name is spelled as in the file and the account is
// already lower-cased. Names in absent are tried only as local names, absent_accounts only as
// accounts.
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

// The map's rules written plainly, one line at a time, to compare the loader with.
struct ReferenceMap {
  // Both maps are filled together, one entry each per accepted line, so they stay exact inverses:
  // no local name and no account occurs in two pairs.
  std::map<std::string, std::string> forward;
  std::map<std::string, std::string> reverse;
};

ReferenceMap reference_map(std::string_view text) {
  ReferenceMap map;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // The last line may lack a newline. Without this test npos + 1 would wrap to 0, substr would
    // return the whole text again and the loop would never end.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // A carriage return counts as part of the line ending only when a newline follows it. In
    // "a:b\r" at the end of the file it stays in the line and is left to trim.
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // The comment test looks at the trimmed line, so "   #bob:..." is skipped whole, while
    // "a#b:..." is an ordinary pair.
    const std::string_view content = unicode::trim(line);
    if (content.empty() || content.front() == '#') continue;
    // With no colon, substr(0, npos) takes the whole line as the local name and the directory name
    // becomes empty, so the check below drops the line.
    const std::size_t colon = line.find(':');
    const std::string local(unicode::trim(line.substr(0, colon)));
    const std::string directory = colon == std::string_view::npos
                                      ? ""
                                      : unicode::to_lower(unicode::trim(line.substr(colon + 1)));
    if (local.empty() || directory.empty()) continue;
    // Both sides are tested before either map changes, so a refused line leaves no trace. In
    // "A:x@y\na:X@Y\nb:x@y" only A gets a pair, and the names a and b stay free for later lines
    // with other accounts.
    if (map.forward.count(local) != 0 || map.reverse.count(directory) != 0) continue;
    map.forward[local] = directory;
    map.reverse[directory] = local;
  }
  return map;
}

// Both directions for every name the file mentions, and a few it does not, as the reference says.
void expect_like_reference(const std::string& file) {
  SCOPED_TRACE(::testing::PrintToString(file));
  testing::TempDir dir;
  const UserMap map = load_user_map(dir.write("user-map", file));
  // An unread file also gives an empty map, which would agree with a reference that has no pairs.
  // Stopping here keeps a failed load from passing as a correct one.
  ASSERT_EQ(map.unread_reason(), "");
  const ReferenceMap expected = reference_map(file);
  EXPECT_EQ(map.empty(), expected.forward.empty());
  std::vector<std::string> locals = {"", "absent", "a"}, accounts = {"", "absent@example.com"};
  std::string_view rest = file;
  while (!rest.empty()) {  // every piece of every line, trimmed or not, as a probe
    std::string_view line = rest.substr(0, rest.find('\n'));
    // The last line may have no newline to skip, and removing more than the view holds is
    // undefined, hence the min.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    const std::size_t colon = line.find(':');
    // The untrimmed piece is a probe too: for " a :b" the name "a" must be found and " a " must
    // not.
    for (std::string_view piece : {line.substr(0, colon), unicode::trim(line.substr(0, colon))}) {
      locals.emplace_back(piece);
    }
    if (colon != std::string_view::npos) {
      // The text after the colon is tried as written and in its folded form, so an account with
      // capitals or outer blanks must miss while its trimmed, lower-cased form follows the
      // reference.
      const std::string_view after = line.substr(colon + 1);
      accounts.emplace_back(after);
      accounts.push_back(unicode::to_lower(unicode::trim(after)));
    }
  }
  // Adds every local name the reference kept, so each expected pair is looked up however the loop
  // above cut the lines.
  for (const auto& [local, account] : expected.forward) locals.push_back(local);
  for (const std::string& local : locals) {
    auto found = expected.forward.find(local);
    // Whole optionals are compared, so a missing pair, an unexpected pair and a wrong account all
    // fail here.
    EXPECT_EQ(map.directory_name_for(local),
              found == expected.forward.end() ? std::nullopt : std::optional(found->second))
        << ::testing::PrintToString(local);
  }
  for (const std::string& account : accounts) {
    auto found = expected.reverse.find(account);
    EXPECT_EQ(map.local_name_for(account),
              found == expected.reverse.end() ? std::nullopt : std::optional(found->second))
        << ::testing::PrintToString(account);
  }
}

TEST(LoadUserMap, AgreesWithTheRulesOnEdgeCases) {
  // Used below both as it is and with an "x" added, giving local names of 70 and 71 bytes where
  // one is a prefix of the other.
  const std::string long_name(70, 'l');
  // Some literals are split in two because a hex escape takes in every hex digit after it: "\x83"
  // directly followed by "a" would be read as one escape. The names built from 0123456789abcde are
  // 15, 16 and 17 bytes long, each a prefix of the next.
  const std::string cases[] = {
      "",
      "\n\n\r\n",
      "a:b",
      "a:b\r",
      "a:b\r\n\r",
      ":\n:b\na:\n",
      "a::b\n",
      "#a:b\n  #c:d\n\t#e:f\n\xc2\xa0#g:h\ni:#j\n",
      "\xe2\x80\x83"
      "a\xe2\x80\x83:\xe2\x80\x83"
      "B\xe2\x80\x83\n",
      "\xc2\xa0:b@x\n\xc2\xa0"
      "a:\xc2\xa0\n",
      " a \t: \t B@X \r\n",
      "A:x@y\na:X@Y\nb:x@y\n",
      "a:\xc3\x89@x\nb:\xc3\xa9@x\n",
      long_name + ":" + long_name + "@X\n" + long_name + "x:y@z",
      "0123456789abcde:x@y\n0123456789abcdef:x@z\n0123456789abcdefg:w@z\n",
      "0123456789abcdef\n0123456789abcde\n:\n",
      "short:a@b\nx:y",
      "a\x0b:\x0c"
      "b\x1c\n",
  };
  for (const std::string& file : cases) expect_like_reference(file);
}

// Random maps from pieces that meet every rule: blanks of both kinds around and inside names,
// comments, colons, carriage returns, upper case and non-ASCII letters, repeated names, lines
// of every length around sixteen bytes, and no final newline.
TEST(LoadUserMap, AgreesWithTheRulesOnGeneratedMaps) {
  // The seed is fixed and values are reduced with % instead of a standard distribution, so a
  // failing round comes back on the next run.
  std::mt19937 random(20261221);
  const std::vector<std::string> pieces = {"a",        "b",        "Z",  "0",        "@",
                                           ".",        " ",        "\t", "\xc2\xa0", "\xe2\x80\x83",
                                           "\xc3\x89", "\xc3\xa9", ":",  "#",        "\r",
                                           "example",  "EXAMPLE",  "x"};
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> lines;
    // Zero to eleven lines, so some rounds test an empty file.
    for (std::size_t count = random() % 12; count > 0; --count) {
      std::string line;
      if (!lines.empty() && random() % 4 == 0) {
        line = lines[random() % lines.size()];  // a repeated line, or one that shares a name
        // The "x" lands at the end of the line: "a:b" becomes "a:bx", which repeats the local name
        // with a new account and must be refused if the first line was accepted.
        if (random() % 2 == 0) line += "x";
      } else {
        for (std::size_t n = random() % 14; n > 0; --n) line += pieces[random() % pieces.size()];
      }
      lines.push_back(line);
    }
    std::string file;
    for (const std::string& line : lines) file += line + (random() % 5 == 0 ? "\r\n" : "\n");
    // Removes only the newline, so a file whose last line ended in CRLF now ends in a bare
    // carriage return.
    if (!file.empty() && random() % 2 == 0) file.pop_back();
    expect_like_reference(file);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(LoadUserMap, ReverseLookupIsExact) {
  testing::TempDir dir;
  UserMap map = load_user_map(dir.write("user-map", "Alice:Alice@Example.com\n"));
  EXPECT_EQ(map.local_name_for("alice@example.com"), "Alice");
  EXPECT_FALSE(map.local_name_for("Alice@Example.com"));  // callers lower-case first
  // Local names are never folded: the file says Alice, so alice has no pair.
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
      {"too large",
       dir.write("large", "alice:alice@example.com\n" + std::string(kMaxUserMapBytes, '#')),
       "is larger than 16777216 bytes, the most a user map may hold (split off what is not "
       "needed)"},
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
  // Declared before the FIFOs so that it is destroyed after them. Each round makes its own FIFO at
  // the same path, and the one from the round before is gone by then.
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
