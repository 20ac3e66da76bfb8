// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mapping/etc_files.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/fifo.h"
#include "support/temp_dir.h"

namespace korvanthel {
namespace {

// Tests the passwd and group parsers on tables of small inputs, then holds the names-only readers
// and passwd_file_lists to the answers of the full parsers, and last reads account files from disk
// and from FIFOs. The table loops run each row under SCOPED_TRACE, so a failure names its row.
// passwd_names folds a failed parse into the one-element list "<error>", which lets good and bad
// inputs share one table. The same-verdict helpers treat the full parser as the reference, while
// the generated test needs none: it writes records it already knows and expects them back.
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

// The first record sets the field count for the whole file. Eight fields on both lines parse, but
// seven followed by eight, or by six, fail the whole input, and the good first record is not
// returned either. Seven is the least allowed, so six fields everywhere fail as well. A hash has
// no special meaning: "#root" is a name, and "# users below" is a record with a single field.
TEST(ParsePasswdFile, SplitsRecordsAndFailsWholeOnTheFirstBadOne) {
  const std::string root = "root:x:0:0:root:/root:/bin/sh";
  const std::string bin = "bin:x:1:1:bin:/bin:/bin/false";
  const std::vector<std::string> both = {"root", "bin"};
  const std::vector<std::string> error = {"<error>"};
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
      {"invalid UTF-8 inside quotes", "\"b\xff\":x:1:1:g:/h:/s\n", error},
      {"invalid UTF-8 after a closing quote", "\"b\"\xff:x:1:1:g:/h:/s\n", error},
      {"invalid UTF-8 ending a long line", root + "\nbin:x:1:1:long gecos:/bin:/bin/f\xff\n",
       error},
      {"valid UTF-8", "j\xc3\xb6rg:x:1:1:g:/h:/s\n", {"j\xc3\xb6rg"}},
  };
  for (const SplitCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(passwd_names(row.contents), row.names);
    // Blank lines after the end change nothing, but move every record away from the input's end.
    EXPECT_EQ(passwd_names(row.contents + std::string(16, '\n')), row.names);
  }
}

struct QuoteCase {
  const char* name;
  std::string gecos_field;  // as written in the file
  std::string gecos;        // as parsed
};

// A quote opens a quoted field only as the field's first byte. Inside, a doubled quote stands for
// one, and colons and line breaks are data. Bytes after the closing quote are appended, so "ab"cd
// gives abcd. UTF-8 is judged on the joined value: \xc3 inside the quotes and \xa9 after them form
// one valid character.
TEST(ParsePasswdFile, QuotedFields) {
  const QuoteCase cases[] = {
      {"colon inside quotes", "\"Smith: Ann\"", "Smith: Ann"},
      {"doubled quote", "\"say \"\"hi\"\"\"", "say \"hi\""},
      {"line break inside quotes", "\"two\nlines\"", "two\nlines"},
      {"bytes after the closing quote", "\"ab\"cd", "abcd"},
      {"quote in the middle is ordinary", "a\"b", "a\"b"},
      {"empty quoted", "\"\"", ""},
      {"UTF-8 sequence around the closing quote", "\"\xc3\"\xa9", "\xc3\xa9"},
  };
  for (const QuoteCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::string line = "ann:x:1000:1000:" + row.gecos_field + ":/home/ann:/bin/sh";
    // The bob record guards the end of the quoted field. If the parser closed the field too early
    // or too late, homedir, the record count or the next name would be wrong.
    Result<std::vector<EtcUser>> users = parse_passwd_file(line + "\nbob:x:1:1::/:/bin/sh\n");
    ASSERT_TRUE(users.ok()) << users.error();
    ASSERT_EQ(users->size(), 2u);
    EXPECT_EQ((*users)[0].gecos, row.gecos);
    EXPECT_EQ((*users)[0].homedir, "/home/ann");
    EXPECT_EQ((*users)[1].name, "bob");
  }
}

// The quote before open swallows the later colons and the line break. That leaves a, x, 1, 1 and
// one long field: five fields where a passwd record needs seven.
TEST(ParsePasswdFile, UnclosedQuoteRunsToTheEnd) {
  // The rest of the file becomes one field, so the record has too few fields.
  EXPECT_FALSE(parse_passwd_file("a:x:1:1:\"open:/h:/s\nb:x:2:2:g:/h:/s\n").ok());
}

struct IdCase {
  const char* text;
  bool ok;
  // Not compared when ok is false; the failing rows hold 0 as a filler.
  std::uint32_t value;
};

// Ids are decimal, or hexadecimal after a lowercase 0x. One plus sign may follow the prefix but
// not precede it, so 0x+1F is 31 and +0x1F fails. Leading zeros neither mean octal (007 is 7) nor
// count towards overflow, so a long run of zeros before 4294967295 still parses. That number is
// the largest 32-bit value, and one more must fail instead of wrapping to 0.
TEST(ParseGroupFile, IdForms) {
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
    // The id under test stands on the second line, after a good record, which is why its gid is
    // read at index 1.
    Result<std::vector<EtcGroup>> groups =
        parse_group_file("root:x:0:\ngrp:x:" + std::string(row.text) + ":\n");
    ASSERT_EQ(groups.ok(), row.ok);
    if (row.ok) {
      EXPECT_EQ((*groups)[1].gid, row.value);
    }
  }
}

// The list is split at every comma and no piece is dropped. An empty field therefore gives one
// empty member, not an empty list, and a trailing comma adds an empty member at the end.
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
    // No terminator follows, so the member list ends with the input. In the empty row the input
    // stops right after the third colon and must still count as four fields.
    Result<std::vector<EtcGroup>> groups = parse_group_file("wheel:x:10:" + std::string(row.field));
    ASSERT_TRUE(groups.ok()) << groups.error();
    EXPECT_EQ((*groups)[0], (EtcGroup{"wheel", "x", 10, row.members}));
  }
}

// A group line needs at least four fields, and later lines must have as many as the first. Five
// and five pass, four and then five fail, and three and three fail.
TEST(ParseGroupFile, FieldCountRules) {
  EXPECT_TRUE(parse_group_file("a:x:1:m:extra\nb:x:2:n:extra\n").ok());
  EXPECT_FALSE(parse_group_file("a:x:1:m\nb:x:2:n:extra\n").ok());
  EXPECT_FALSE(parse_group_file("a:x:1\nb:x:2\n").ok());
}

TEST(ParseFiles, LinearOnLargeHostileInput) {
  // Long quoted fields and many doubled quotes must not cost more than one pass each.
  std::string quotes(4 << 20, '"');
  // The string holds 4194304 quotes. The first opens the field, the following ones pair up as
  // doubled quotes, and the last closes it. The record still has only five fields, so the parse
  // must fail.
  EXPECT_FALSE(parse_passwd_file("a:x:1:1:" + quotes).ok());
  std::string line = "user:x:1000:1000:gecos:/home/user:/bin/sh\n";
  std::string big;
  // One line is 42 bytes, so the finished input is 4.2 million bytes long.
  for (int i = 0; i < 100000; ++i) big += line;
  Result<std::vector<EtcUser>> users = parse_passwd_file(big);
  ASSERT_TRUE(users.ok());
  EXPECT_EQ(users->size(), 100000u);
}

// The names-only readers must accept and reject exactly the files the full parsers do, with the
// same first error, and give the same names.
struct SameVerdictCase {
  const char* name;
  std::string contents;
};

// Runs the full parser first and takes its result as the truth. When both sides fail, the error
// texts must be equal and there are no names left to compare, hence the early return.
template <class Full, class Names>
void expect_same_verdict(const SameVerdictCase& row, Full full, Names names_only) {
  SCOPED_TRACE(row.name);
  auto records = full(row.contents);
  Result<std::vector<std::string>> names = names_only(row.contents);
  // The message prints the error of the side that failed: if the full parser succeeded, a mismatch
  // means the names reader holds the error, and the other way round. ASSERT leaves only this
  // helper, so the caller goes on with its next row.
  ASSERT_EQ(names.ok(), records.ok()) << (records.ok() ? names.error() : records.error());
  if (!records.ok()) {
    EXPECT_EQ(names.error(), records.error());
    return;
  }
  std::vector<std::string> expected;
  for (const auto& record : *records) expected.push_back(record.name);
  EXPECT_EQ(*names, expected);
}

// passwd_file_lists answers for a name exactly when the full parser succeeds and lists it.
void expect_same_listing(const SameVerdictCase& row) {
  SCOPED_TRACE(row.name);
  auto records = parse_passwd_file(row.contents);
  // These probes cover names that may be absent, the empty name, and ro:ot, which can only come
  // from a quoted field because of its colon.
  std::vector<std::string> probes = {"root", "bob", "ro:ot", "a", "", "nobody-at-all"};
  if (records.ok()) {
    for (const EtcUser& user : *records) probes.push_back(user.name);
  }
  for (const std::string& probe : probes) {
    // Stays false when the full parse failed. passwd_file_lists must then deny even a name that
    // stands on a good line before the bad one.
    bool listed = false;
    if (records.ok()) {
      for (const EtcUser& user : *records) listed = listed || user.name == probe;
    }
    EXPECT_EQ(passwd_file_lists(row.contents, probe), listed) << ::testing::PrintToString(probe);
  }
}

TEST(ParseNames, PasswdVerdictsMatchTheFullParser) {
  const std::string root = "root:x:0:0:root:/root:/bin/sh";
  // Some rows hold two errors, such as a short record with an invalid byte in its name. Error
  // texts are compared, so both readers must report the same one of the two. The NUL row passes
  // its length, 18, because a string made from the bare literal would stop at the NUL.
  const SameVerdictCase cases[] = {
      {"empty", ""},
      {"two lines", root + "\nbin:x:1:1:bin:/bin:/bin/false\n"},
      {"tiny records, no final terminator", "a:b:1:2:c:d:e\rf:g:3:4:h:i:j"},
      {"CRLF and blank lines", "\r\n" + root + "\r\n\r\n" + root + "\r\n"},
      {"quoted name with a colon", "\"ro:ot\":x:0:0:g:/h:/s\n" + root},
      {"quoted name with doubled quotes", "\"a\"\"b\":x:0:0:g:/h:/s\n"},
      {"quoted gecos with a line break", "ann:x:1:1:\"a\nb\":/h:/s\nbob:x:2:2::/h:/s"},
      {"quote inside a field", "a\"b:x:1:1:g\"\":/h:/s\n"},
      {"unclosed quote", "a:x:1:1:\"open:/h:/s\nb:x:2:2:g:/h:/s\n"},
      {"non-ASCII name", "j\xc3\xb6rg:x:1:1:J\xc3\xb6rg:/h:/s\n" + root},
      {"invalid byte in a later field", root + "\nbob:x:1:1:\xff:/h:/s\n"},
      {"invalid byte in the last field, no terminator", root + "\nbob:x:1:1:g:/h:/s\xe2\x82"},
      {"surrogate", "a:x:1:1:\xed\xa0\x80:/h:/s\n"},
      {"valid only once the quotes are gone", "a:x:1:1:\"\xc3\"\xa9:/h:/s\n"},
      {"invalid inside quotes", "a:x:1:1:\"\xc3\":/h:/s\n"},
      {"bad uid", root + "\nbob:x:1x:1:g:/h:/s\n"},
      {"bad gid", root + "\nbob:x:1:-1:g:/h:/s\n"},
      {"uid too large", "bob:x:4294967296:1:g:/h:/s\n"},
      {"hex ids", "bob:x:0xFFFFFFFF:0x+1f:g:/h:/s\n"},
      {"ten-digit uid within the range", root + "\nbob:x:4294967295:1:g:/h:/s\n"},
      {"uid with a plus sign, after long records", root + "\n" + root + "\nbob:x:+1:1:g:/h:/s\n"},
      {"empty gid", root + "\nbob:x:1::g:/h:/s\n"},
      {"ten fields each", root + ":a:b:c\n" + root + ":d:e:f\n"},
      {"too many fields later", root + "\n" + root + ":\n"},
      {"too few fields everywhere", "a:x:1:1:g:/h\nb:x:2:2:g:/h\n"},
      {"count error before UTF-8 error", root + "\nb\xff:x:1:1:g:/h\n"},
      {"UTF-8 error before id error", "b\xff:x:one:1:g:/h:/s\n"},
      {"NUL bytes are ordinary", std::string("a\0b:x:1:1:g:/h:/s\n", 18)},
      {"bytes next to separators", "a;:<:1:1:;;\x0b:/\x0c:#\n;\x0b:\x0c:2:2:::;"},
  };
  for (const SameVerdictCase& row : cases) {
    expect_same_verdict(row, parse_passwd_file, parse_passwd_names);
    // For the unclosed-quote row the padding falls inside the open field instead of forming blank
    // lines, and both readers must still agree.
    SameVerdictCase padded{row.name, row.contents + std::string(16, '\n')};
    expect_same_verdict(padded, parse_passwd_file, parse_passwd_names);
    expect_same_listing(row);
    expect_same_listing(padded);
  }
}

// Members are not part of the names result, yet their bytes still take part in the verdict. In the
// last row \x28 cannot continue the sequence that \xc3 starts, and both readers must judge that
// alike.
TEST(ParseNames, GroupVerdictsMatchTheFullParser) {
  const SameVerdictCase cases[] = {
      {"empty", ""},
      {"members and none", "wheel:x:10:alice,bob\nusers:x:100:\n"},
      {"quoted members", "g:x:1:\"a,b\"\"c\"\nh:x:2:d"},
      {"bad gid", "wheel:x:10:\nusers:x:ten:\n"},
      {"too few fields", "wheel:x:10\n"},
      {"field count changes", "wheel:x:10:a\nusers:x:100:b:c\n"},
      {"invalid UTF-8 in members", "wheel:x:10:\xc3\x28\n"},
  };
  for (const SameVerdictCase& row : cases) {
    expect_same_verdict(row, parse_group_file, parse_group_names);
  }
}

// Random files of known records, so that fields of every length end at every offset of the
// reader's word-at-a-time scan, mixed with quoted fields, non-ASCII text and every terminator.
TEST(ParsePasswdFile, ReadsBackGeneratedRecords) {
  // The fixed seed repeats the same files on every run, so a failure can be reproduced. Taking
  // remainders instead of using the standard distributions keeps the sequence the same across
  // standard libraries.
  std::mt19937 random(20261220);
  // The order matters: the first nine pieces, up to the semicolon, can be written without quotes,
  // and text() picks from that prefix when it is asked for plain text.
  const std::vector<std::string> pieces = {
      "a", "Z", "0",  " ",  "/",  "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
      ";", ":", "\"", "\n", "\r", ","};
  const std::vector<std::string> terminators = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
  // The limit counts pieces, not bytes. A piece is one to four bytes long, so text(9, true)
  // returns between 0 and 36 bytes.
  auto text = [&](std::size_t max_pieces, bool plain) {
    std::string value;
    std::size_t count = random() % (max_pieces + 1);
    // Plain text keeps to the pieces that need no quoting.
    std::size_t choices = plain ? 9 : pieces.size();
    for (std::size_t i = 0; i < count; ++i) value += pieces[random() % choices];
    return value;
  };
  // Gives the file form of a value. Text without a colon, quote or line break is written as it is;
  // other text is put in quotes with its inner quotes doubled, so a"b becomes "a""b". The parser
  // must undo exactly this.
  auto written = [](const std::string& value) {
    bool plain = value.find_first_of(":\"\r\n") == std::string::npos;
    if (plain && (value.empty() || value.front() != '"')) return value;
    std::string quoted = "\"";
    for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
  };
  for (int file = 0; file < 200; ++file) {
    std::vector<EtcUser> users;
    std::string contents;
    std::size_t lines = 1 + random() % 12;
    for (std::size_t line = 0; line < lines; ++line) {
      // Braced initialisers are evaluated from left to right, so the random draws happen in a
      // fixed order. The uid takes the full 32-bit range. Gecos and shell are kept plain in about
      // one record of four and may need quoting in the others.
      EtcUser user{text(9, true),
                   text(3, false),
                   static_cast<std::uint32_t>(random()),
                   static_cast<std::uint32_t>(random() % 70000),
                   text(14, random() % 4 == 0),
                   text(12, true),
                   text(6, random() % 4 == 0)};
      if (user.name.empty()) user.name = "n";  // an empty first field would start with ':'
      contents += written(user.name) + ":" + written(user.password) + ":" +
                  std::to_string(user.uid) + ":" + std::to_string(user.gid) + ":" +
                  written(user.gecos) + ":" + written(user.homedir) + ":" + written(user.shell);
      // Between two records a terminator is required. After the last one it is written about half
      // the time, so files that end inside a field are covered too. The doubled terminators add
      // blank lines.
      if (line + 1 < lines || random() % 2 == 0) contents += terminators[random() % 5];
      users.push_back(std::move(user));
    }
    SCOPED_TRACE(::testing::PrintToString(contents));
    Result<std::vector<EtcUser>> parsed = parse_passwd_file(contents);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, users);
    Result<std::vector<std::string>> names = parse_passwd_names(contents);
    ASSERT_TRUE(names.ok()) << names.error();
    ASSERT_EQ(names->size(), users.size());
    for (std::size_t i = 0; i < users.size(); ++i) EXPECT_EQ((*names)[i], users[i].name);
    EXPECT_TRUE(passwd_file_lists(contents, users[random() % users.size()].name));

    // A byte that is never UTF-8 lands in some field wherever it replaces another.
    std::string broken = contents;
    // contents is never empty, since each record has at least its name and six colons, so the
    // remainder is defined.
    broken[random() % broken.size()] = '\xff';
    EXPECT_FALSE(parse_passwd_file(broken).ok()) << ::testing::PrintToString(broken);
    EXPECT_FALSE(parse_passwd_names(broken).ok()) << ::testing::PrintToString(broken);
    // The first user's name may well stand undamaged in the broken copy. The lookup must deny it
    // all the same, because the file as a whole does not parse.
    EXPECT_FALSE(passwd_file_lists(broken, users.front().name)) << ::testing::PrintToString(broken);
    // Every listing verdict, on the file and on a copy with one field fewer somewhere.
    std::string short_line = contents;
    // The search starts at a random place and may find no colon after it; the copy then stays
    // whole. It may also hit a colon inside quotes, which changes a value and not the field count.
    // For that reason the loop below asks only for agreement with the full parser, not for a
    // failure.
    const std::size_t colon = short_line.find(':', random() % short_line.size());
    if (colon != std::string::npos) short_line.erase(colon, 1);
    for (const std::string& variant : {contents, short_line}) {
      expect_same_listing({"generated", variant});
    }
  }
}

// There is no separate error result: a missing file and a directory give the same empty text as an
// empty file. Callers cannot tell these cases apart.
TEST(ReadAccountFile, WholeFileOrEmpty) {
  testing::TempDir dir;
  for (std::size_t size : {0, 1, 16383, 16384, 16385, 100000}) {
    SCOPED_TRACE(size);
    std::string contents(size, 'x');
    EXPECT_EQ(read_account_file(dir.write("passwd", contents)), contents);
  }
  EXPECT_EQ(read_account_file(dir / "missing"), "");
  EXPECT_EQ(read_account_file(dir.path()), "");  // a directory: read fails at once
}

// A FIFO at /etc/passwd or /etc/group must not hang every lookup: with no writer it reads as
// empty; with a writer that has not finished, what it sent is kept (a read error keeps the bytes
// read so far), beyond the first read's size, whose status gave no hint.
TEST(ReadAccountFile, AFifoIsReadWithoutWaitingAndKeepsWhatWasSent) {
  testing::TempDir dir;
  // Set up before the first read, because the reads below are the calls that could block.
  testing::EndIfStuck guard(20);
  {
    testing::Fifo fifo(dir / "idle", testing::Fifo::Writer::None);
    EXPECT_EQ(read_account_file(fifo.path()), "");
  }
  std::string sent;
  std::size_t lines = 0;
  // A line is 32 bytes, so the loop stops after 1875 lines at exactly 60000 bytes. That stays
  // below the 65536 bytes a Linux pipe holds by default.
  for (; sent.size() < 60000; ++lines) sent += "root:x:0:0:root:/root:/bin/bash\n";
  testing::Fifo fifo(dir / "busy", testing::Fifo::Writer::Holding, sent);
  const std::string read = read_account_file(fifo.path());
  EXPECT_EQ(read, sent);
  auto names = parse_passwd_names(read);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->size(), lines);
}

}  // namespace
}  // namespace korvanthel
