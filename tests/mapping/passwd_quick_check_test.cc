// SPDX-License-Identifier: LGPL-2.1-or-later
#include "passwd_quick_check.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mapping/etc_files.h"

namespace korvanthel {
namespace {

// What the full reader answers: the whole file parses and some record has the name.
bool full_reader_lists(std::string_view contents, std::string_view name) {
  Result<std::vector<EtcUser>> users = parse_passwd_file(contents);
  if (!users.ok()) return false;
  for (const EtcUser& user : *users) {
    if (user.name == name) return true;
  }
  return false;
}

// The quick check either leaves the file to the full reader or answers exactly as it does, and so
// does passwd_file_lists in every case. True when the quick check answered.
bool expect_same_answer(const std::string& contents, const std::vector<std::string>& names) {
  bool answered = false;
  for (const std::string& name : names) {
    const bool expected = full_reader_lists(contents, name);
    const std::optional<bool> quick = plain_passwd_file_lists(contents, name);
    if (quick) {
      answered = true;
      EXPECT_EQ(*quick, expected) << ::testing::PrintToString(contents) << " name "
                                  << ::testing::PrintToString(name);
    }
    EXPECT_EQ(passwd_file_lists(contents, name), expected)
        << ::testing::PrintToString(contents) << " name " << ::testing::PrintToString(name);
  }
  return answered;
}

// A record of exactly length bytes (without its newline), named name, with the padding in the
// gecos field: at least 27 bytes for a short name, more with a longer password.
std::string record_of_length(const std::string& name, std::size_t length, unsigned id = 1000,
                             const std::string& password = "x") {
  std::string head =
      name + ":" + password + ":" + std::to_string(id) + ":" + std::to_string(id) + ":";
  const std::string tail = ":/h:/s";
  if (head.size() + tail.size() > length) return {};
  return head + std::string(length - head.size() - tail.size(), 'g') + tail;
}

TEST(PlainPasswdFileLists, AnswersForTheUsualFile) {
  const std::string file =
      "root:x:0:0:root:/root:/bin/bash\n"
      "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
      "systemd-timesync:x:997:997:systemd Time Synchronization:/:/usr/sbin/nologin\n"
      "alice:x:1000:1000:Alice,,,:/home/alice:/bin/bash\n";
  const struct {
    const char* name;
    bool listed;
  } cases[] = {
      {"root", true},    {"alice", true}, {"systemd-timesync", true}, {"alic", false},
      {"alicee", false}, {"", false},     {"root:x", false},          {"bash", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(plain_passwd_file_lists(file, row.name), std::optional<bool>(row.listed));
    EXPECT_EQ(plain_passwd_file_lists(file.substr(0, file.size() - 1), row.name),
              std::optional<bool>(row.listed));  // no final newline
  }
}

// Every line length around the block and window sizes, records starting at every offset of a
// block, and files whose size is no multiple of the block: the quick check must answer, and
// answer right, for the first, a middle and the last name.
TEST(PlainPasswdFileLists, LinesOfEveryLengthAcrossBlocks) {
  for (std::size_t length : {27, 28, 31,  32,  33,  47,  48,  49,  62,  63,  64,
                             65, 66, 100, 127, 128, 129, 130, 191, 192, 193, 300}) {
    for (std::size_t lines : {1, 2, 3, 5, 17}) {
      for (bool final_newline : {true, false}) {
        // A long password puts the ids past the first 32 bytes of the line.
        const std::string password = lines % 2 == 0 ? "x" : std::string(length / 4, 'p');
        std::string file;
        std::vector<std::string> names = {"nobody", "u", "u1", "u10"};
        for (std::size_t i = 0; i < lines; ++i) {
          // Names of one to three digits after "u", so that records differ in length by a byte
          // or two and start at every offset of a block.
          const std::string name = "u" + std::to_string(i * 7 % 1000);
          file += record_of_length(name, length + name.size() % 3, 1000, password) + "\n";
          names.push_back(name);
        }
        if (!final_newline) file.pop_back();
        SCOPED_TRACE(::testing::PrintToString(file));
        EXPECT_TRUE(expect_same_answer(file, names));
      }
    }
  }
}

TEST(PlainPasswdFileLists, EmptyLinesAnywhere) {
  const std::string a = "a:x:1:1:g:/h:/s", b = "b:x:2:2:g:/h:/s";
  for (std::size_t blanks : {1, 2, 15, 63, 64, 65, 130}) {
    const std::string run(blanks, '\n');
    for (const std::string& file :
         {run + a + "\n" + b, a + run + b, a + "\n" + b + run, run + a + run + b + run, run}) {
      SCOPED_TRACE(::testing::PrintToString(file));
      EXPECT_TRUE(expect_same_answer(file, {"a", "b", ""}));
    }
  }
}

// Files the quick check must leave to the full reader or answer as it does; for each, the full
// reader's verdict is what passwd_file_lists must give.
TEST(PlainPasswdFileLists, UnusualFilesGetTheFullReadersAnswer) {
  const std::string root = "root:x:0:0:root:/root:/bin/sh";
  const std::string bob = "bob:x:1:1:Bob:/home/bob:/bin/sh";
  const std::string long_name(40, 'n');
  const std::string cases[] = {
      "",
      root,
      root + "\n" + bob,
      "\"bob\":x:1:1:g:/h:/s\n" + root,
      "b\"ob:x:1:1:g:/h:/s\n" + root,
      root + "\r\n" + bob + "\r\n",
      root + "\r" + bob,
      root + "\n" + bob + ":extra\n",
      root + ":extra\n" + bob + ":extra\n",
      "a:x:1:1:g:/h\nb:x:2:2:g:/h\n",
      root + "\nbob:x:0x1:1:g:/h:/s\n",
      root + "\nbob:x:+1:1:g:/h:/s\n",
      root + "\nbob:x:1:+1:g:/h:/s\n",
      root + "\nbob:x:1::g:/h:/s\n",
      root + "\nbob:x::1:g:/h:/s\n",
      root + "\nbob:x:-1:1:g:/h:/s\n",
      root + "\nbob:x:123456789:987654321:g:/h:/s\n",
      root + "\nbob:x:1234567890:1:g:/h:/s\n",
      root + "\nbob:x:4294967295:4294967295:g:/h:/s\n",
      root + "\nbob:x:4294967296:1:g:/h:/s\n",
      root + "\nbob:x:0000000000001:1:g:/h:/s\n",
      root + "\nbob:x:1:1x:g:/h:/s\n",
      root + "\nbob:x:1:1 :g:/h:/s\n",
      root + "\nbob:x:1/:1:g:/h:/s\n",
      root + "\nbob:x:1;:1:g:/h:/s\n",
      root + "\nbob:x:1:1:g:/h:/s\xff\n",
      root + "\nb\xc3\xb6:x:1:1:g:/h:/s\n",
      root + "\nb\xc3:x:1:1:g:/h:/s\n",
      root + "\nbob:x:1:1:\xed\xa0\x80:/h:/s\n",
      long_name + ":x:1:1:g:/h:/s\n" + root,
      root + "\n" + long_name + ":x:1:1:g:/h:/s",
      "bob:" + std::string(40, 'p') + ":1:1:g:/h:/s\n",
      std::string("b\0b:x:1:1:g:/h:/s\n", 18),
      "ro:ot:x:0:0:g:/h:/s\n",
      ":x:1:1:g:/h:/s\n" + root,
      "#root:x:0:0:g:/h:/s\n",
      "# comment\n" + root,
  };
  for (const std::string& file : cases) {
    SCOPED_TRACE(::testing::PrintToString(file));
    expect_same_answer(file, {"root", "bob", "b\xc3\xb6", "", "ro", "ro:ot", long_name, "#root",
                              std::string("b\0b", 3)});
  }
}

// One byte replaced, at every position of a file of records that cross block boundaries, by a
// byte that changes the verdict or the path: a quote, a carriage return, a newline, a colon,
// bytes that are not ASCII (valid or not), a letter where an id may be, a NUL.
TEST(PlainPasswdFileLists, OneByteChangedAtEveryPosition) {
  std::string file;
  std::vector<std::string> names = {"nobody", ""};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::string name = "user" + std::to_string(i);
    file += record_of_length(name, 40 + 9 * i, 100 + static_cast<unsigned>(i)) + "\n";
    names.push_back(name);
  }
  ASSERT_GT(file.size(), 3 * 64u);
  for (char replacement : {'"', '\r', '\n', ':', '\x80', '\xc3', '\xff', 'z', '\0', '7'}) {
    for (std::size_t at = 0; at < file.size(); ++at) {
      std::string changed = file;
      changed[at] = replacement;
      expect_same_answer(changed, names);
      if (::testing::Test::HasFailure()) return;  // one report is enough
    }
  }
  // A valid two-byte sequence at every position, inside a field or breaking a separator.
  for (std::size_t at = 0; at + 1 < file.size(); ++at) {
    std::string changed = file;
    changed.replace(at, 2, "\xc3\xa9");
    expect_same_answer(changed, names);
    if (::testing::Test::HasFailure()) return;
  }
}

// Random plain files, the case the quick check exists for: it must answer, and answer right.
TEST(PlainPasswdFileLists, GeneratedPlainFiles) {
  std::mt19937 random(20261221);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789 /-_.,";
  auto text = [&](std::size_t max) {
    std::string value;
    for (std::size_t n = random() % (max + 1); n > 0; --n)
      value += letters[random() % letters.size()];
    return value;
  };
  for (int round = 0; round < 300; ++round) {
    std::string file;
    std::vector<std::string> names = {"", "absent"};
    const std::size_t extra_fields = random() % 3;
    for (std::size_t lines = 1 + random() % 20; lines > 0; --lines) {
      std::string name = text(12);
      if (random() % 3 == 0 && !names.empty()) name = names.back() + "x";  // prefix of the next
      names.push_back(name);
      file += name + ":" + text(3) + ":" + std::to_string(random() % 1000000000) + ":" +
              std::to_string(random() % 100000) + ":" + text(60) + ":/" + text(20) + ":/" +
              text(10);
      for (std::size_t i = 0; i < extra_fields; ++i) file += ":" + text(5);
      file += std::string(random() % 4 == 0 ? 2 : 1, '\n');
    }
    if (random() % 2 == 0) file.pop_back();
    SCOPED_TRACE(::testing::PrintToString(file));
    EXPECT_TRUE(expect_same_answer(file, names));
  }
}

TEST(PlainPasswdFileLists, LinearOnLargeInput) {
  // Long lines, many empty lines and many short records: one pass each, whatever the shape.
  const std::string long_line = "a:x:1:1:" + std::string(4 << 20, 'g') + ":/h:/s\n";
  EXPECT_EQ(plain_passwd_file_lists(long_line + long_line, "a"), std::optional<bool>(true));
  EXPECT_EQ(plain_passwd_file_lists(std::string(4 << 20, '\n'), "a"), std::optional<bool>(false));
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "u:x:1:1:g:/h:/s\n";
  EXPECT_EQ(plain_passwd_file_lists(many, "u"), std::optional<bool>(true));
}

}  // namespace
}  // namespace korvanthel
