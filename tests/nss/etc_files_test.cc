/*
 * Checks the passwd and group parsers and the function that reads such files from disk. Most tests
 * run a table of small texts through one parser and compare the records, or the failure, with each
 * row. A parse gives either all records or an error for the whole text, so a result must be
 * checked before its records are read. Reading is separate from parsing: read_account_file only
 * returns text, which is empty for a missing file.
 */
#include "nss/etc_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvanthel {
namespace {

// Folds both results into one list a table can compare: a failed parse gives "<error>", while a
// text without records gives an empty list.
std::vector<std::string> passwd_names(std::string_view contents) {
  Result<std::vector<EtcUser>> users = parse_passwd_file(contents);
  std::vector<std::string> names;
  if (!users) return {"<error>"};
  for (const EtcUser& user : *users) names.push_back(user.name);
  return names;
}

TEST(ParsePasswdFile, ReadsEveryFieldOfALine) {
  Result<std::vector<EtcUser>> users = parse_passwd_file("root:x:0:0:root:/root:/bin/bash\n");
  ASSERT_TRUE(users.ok()) << users.error();
  ASSERT_EQ(users->size(), 1u);
  EXPECT_EQ((*users)[0], (EtcUser{"root", "x", 0, 0, "root", "/root", "/bin/bash"}));
}

struct SplitCase {
  const char* name;
  std::string contents;
  std::vector<std::string> names;  // {"<error>"} when the whole parse fails
};

TEST(ParsePasswdFile, SplitsRecordsAndFailsWholeOnTheFirstBadOne) {
  const std::string root = "root:x:0:0:root:/root:/bin/sh";
  const std::string bin = "bin:x:1:1:bin:/bin:/bin/false";
  const std::vector<std::string> both = {"root", "bin"};
  const std::vector<std::string> error = {"<error>"};
  // The first record sets the field count for the rest, with seven as the minimum: eight in every
  // line parse, six in every line fail, and seven followed by eight fail. Blank lines are not
  // records. A hash has no special meaning, so "# users below" is a record with one field and
  // fails the whole text.
  const SplitCase cases[] = {
      {"empty input", "", {}},
      {"only terminators", "\n\r\n\r", {}},
      {"LF", root + "\n" + bin + "\n", both},
      {"CRLF", root + "\r\n" + bin + "\r\n", both},
      {"lone CR", root + "\r" + bin, both},
      {"no final terminator", root + "\n" + bin, both},
      {"blank lines between and after", "\n\n" + root + "\n\n\r\n" + bin + "\n\n\n", both},
      {"surrounding blanks kept", " root :x:0:0:g:/h:/s", {" root "}},
      {"hash line is a record", "#root:x:0:0:g:/h:/s\n" + bin, {"#root", "bin"}},
      {"short hash comment", root + "\n# users below\n" + bin, error},
      {"one colon too many later", root + "\n" + bin + ":\n", error},
      {"fewer fields than the first", root + "\nbin:x:1:1:bin:/bin\n", error},
      {"eight fields everywhere", root + ":extra\n" + bin + ":more\n", both},
      {"six fields everywhere", "a:x:1:1:g:/h\nb:x:2:2:g:/h\n", error},
      {"bad uid on a later line", root + "\nbin:x:one:1:bin:/bin:/bin/false\n", error},
      {"invalid UTF-8", root + "\nb\xff:x:1:1:g:/h:/s\n", error},
      {"overlong UTF-8", "\xc0\xaf:x:1:1:g:/h:/s\n", error},
      {"valid UTF-8", "j\xc3\xb6rg:x:1:1:g:/h:/s\n", {"j\xc3\xb6rg"}},
  };
  for (const SplitCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(passwd_names(row.contents), row.names);
  }
}

struct QuoteCase {
  const char* name;
  std::string gecos_field;  // as written in the file
  std::string gecos;        // as parsed
};

TEST(ParsePasswdFile, QuotedFields) {
  // A quote counts only as the first byte of a field. Inside, colons and line breaks are data and
  // a doubled quote stands for one; bytes after the closing quote are appended up to the next
  // colon, so "ab"cd gives abcd.
  const QuoteCase cases[] = {
      {"colon inside quotes", "\"Smith: Ann\"", "Smith: Ann"},
      {"doubled quote", "\"say \"\"hi\"\"\"", "say \"hi\""},
      {"line break inside quotes", "\"two\nlines\"", "two\nlines"},
      {"bytes after the closing quote", "\"ab\"cd", "abcd"},
      {"quote in the middle is ordinary", "a\"b", "a\"b"},
      {"empty quoted", "\"\"", ""},
  };
  for (const QuoteCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::string line = "ann:x:1000:1000:" + row.gecos_field + ":/home/ann:/bin/sh";
    // The second record shows that the parser has left the quoted state: if it had not, bob would
    // be swallowed by ann's field.
    Result<std::vector<EtcUser>> users = parse_passwd_file(line + "\nbob:x:1:1::/:/bin/sh\n");
    ASSERT_TRUE(users.ok()) << users.error();
    ASSERT_EQ(users->size(), 2u);
    EXPECT_EQ((*users)[0].gecos, row.gecos);
    EXPECT_EQ((*users)[0].homedir, "/home/ann");
    EXPECT_EQ((*users)[1].name, "bob");
  }
}

// The first record ends up with five fields, a, x, 1, 1 and all the rest, where seven are
// required.
TEST(ParsePasswdFile, UnclosedQuoteRunsToTheEnd) {
  // The rest of the file becomes one field, so the record has too few fields.
  EXPECT_FALSE(parse_passwd_file("a:x:1:1:\"open:/h:/s\nb:x:2:2:g:/h:/s\n").ok());
}

// value is compared only when ok is true; the 0 in failing rows is a filler.
struct IdCase {
  const char* text;
  bool ok;
  std::uint32_t value;
};

TEST(ParseGroupFile, IdForms) {
  // An id is decimal, or hexadecimal after a lower-case 0x, so 0x1F is 16 + 15 = 31. One plus may
  // stand directly before the digits: 0x+1F passes, +0x1F does not. The limit of 4294967295
  // applies to the value and not the length, so leading zeros do no harm.
  const IdCase cases[] = {
      {"0", true, 0},
      {"10", true, 10},
      {"+7", true, 7},
      {"007", true, 7},
      {"0x1F", true, 31},
      {"0x1f", true, 31},
      {"0x+1F", true, 31},
      {"0xFFFFFFFF", true, 4294967295u},
      {"4294967295", true, 4294967295u},
      {"00000000000000000000004294967295", true, 4294967295u},
      {"4294967296", false, 0},
      {"0x100000000", false, 0},
      {"99999999999999999999999", false, 0},
      {"-7", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"++7", false, 0},
      {"0x", false, 0},
      {"0x+", false, 0},
      {"+0x1F", false, 0},
      {"0X1F", false, 0},
      {"1F", false, 0},
      {"0xG", false, 0},
      {" 7", false, 0},
      {"7 ", false, 0},
  };
  for (const IdCase& row : cases) {
    SCOPED_TRACE(row.text);
    // A good group comes first, so a bad id must also discard records already parsed. The final
    // colon supplies the required fourth field, empty here.
    Result<std::vector<EtcGroup>> groups =
        parse_group_file("root:x:0:\ngrp:x:" + std::string(row.text) + ":\n");
    ASSERT_EQ(groups.ok(), row.ok);
    if (row.ok) {
      EXPECT_EQ((*groups)[1].gid, row.value);
    }
  }
}

// Each comma separates two members, so n commas give n + 1 of them. An empty field therefore gives
// one empty name, not an empty list.
TEST(ParseGroupFile, MembersKeepEveryPiece) {
  struct {
    const char* field;
    std::vector<std::string> members;
  } cases[] = {
      {"", {""}},
      {"alice", {"alice"}},
      {"alice,bob", {"alice", "bob"}},
      {"alice,,bob", {"alice", "", "bob"}},
      {"alice,", {"alice", ""}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.field);
    Result<std::vector<EtcGroup>> groups = parse_group_file("wheel:x:10:" + std::string(row.field));
    ASSERT_TRUE(groups.ok()) << groups.error();
    EXPECT_EQ((*groups)[0], (EtcGroup{"wheel", "x", 10, row.members}));
  }
}

TEST(ParseGroupFile, FieldCountRules) {
  // Group records need at least four fields, and all need as many as the first: five and five
  // pass, four then five fail, three and three fail.
  EXPECT_TRUE(parse_group_file("a:x:1:m:extra\nb:x:2:n:extra\n").ok());
  EXPECT_FALSE(parse_group_file("a:x:1:m\nb:x:2:n:extra\n").ok());
  EXPECT_FALSE(parse_group_file("a:x:1\nb:x:2\n").ok());
}

TEST(ParseFiles, LinearOnLargeHostileInput) {
  // Long quoted fields and many doubled quotes must not cost more than one pass each.
  std::string quotes(4 << 20, '"');
  EXPECT_FALSE(parse_passwd_file("a:x:1:1:" + quotes).ok());
  std::string line = "user:x:1000:1000:gecos:/home/user:/bin/sh\n";
  std::string big;
  // 100000 lines of 42 bytes make about 4.2 MB, where rescanning from the start for each record
  // would be very slow.
  for (int i = 0; i < 100000; ++i) big += line;
  Result<std::vector<EtcUser>> users = parse_passwd_file(big);
  ASSERT_TRUE(users.ok());
  EXPECT_EQ(users->size(), 100000u);
}

TEST(ReadAccountFile, WholeFileOrEmpty) {
  testing::TempDir dir;
  // The text is long and lacks a final line break, so the exact comparison shows that the reader
  // neither stops early nor alters the end.
  std::string contents(100000, 'x');
  contents += "\nlast";
  EXPECT_EQ(read_account_file(dir.write("passwd", contents)), contents);
  // A missing file cannot be told from an empty one, and its empty text then parses to no users.
  EXPECT_EQ(read_account_file(dir / "missing"), "");
  EXPECT_EQ(read_account_file(dir.path()), "");  // a directory: read fails at once
}

}  // namespace
}  // namespace korvanthel
