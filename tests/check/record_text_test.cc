// SPDX-License-Identifier: LGPL-2.1-or-later
// Records as getent prints them, including a group whose member array the module packed at an odd
// address, and the escaping of what goes to the terminal.
#include "check/record_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "check/trace_printer.h"

namespace korvanthel::check {
namespace {

TEST(RecordText, Passwd) {
  // The fields of struct passwd are plain char*, so the strings live in writable arrays instead of
  // literals.
  char name[] = "alice", x[] = "x", gecos[] = "Alice Liddell", dir[] = "/home/alice",
       shell[] = "/bin/bash";
  // The initializer is positional and relies on the C library's member order: name, password, uid,
  // gid, gecos, home directory, shell.
  struct passwd record {
    name, x, 1001, 1001, gecos, dir, shell
  };
  EXPECT_EQ(passwd_line(record), "alice:x:1001:1001:Alice Liddell:/home/alice:/bin/bash");
}

// The rules of the C library's putpwent and putgrent, which getent prints with.
TEST(RecordText, FieldsAsGetentWritesThem) {
  const struct {
    const char* name;
    const char* user;
    const char* gecos;
    const char* dir;
    // std::nullopt means that passwd_line must refuse the record outright, which is a different
    // result from an empty string.
    std::optional<std::string> line;
  } rows[] = {
      {"':' and line feed in gecos become blanks", "g", "A:B\nC", "/h", "g:x:1:2:A B C:/h:/bin/sh"},
      {"other controls in gecos stay", "g", "\x1b[2J\a\r", "/h", "g:x:1:2:\x1b[2J\a\r:/h:/bin/sh"},
      {"':' in the home directory: no line", "g", "x", "/a:b", std::nullopt},
      {"line feed in the home directory: no line", "g", "x", "/a\nb", std::nullopt},
      {"line feed in the name: no line", "a\nb", "x", "/h", std::nullopt},
      {"a name beginning with '+': no ids", "+g", "x", "/h", "+g:x:::x:/h:/bin/sh"},
      {"a name beginning with '-': no ids", "-g", "x", "/h", "-g:x:::x:/h:/bin/sh"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    struct passwd record {};
    // The casts only satisfy the char* fields. Literals must not be written to, so these rows hold
    // only while passwd_line leaves the record's strings alone.
    record.pw_name = const_cast<char*>(row.user);
    record.pw_passwd = const_cast<char*>("x");
    record.pw_uid = 1;
    record.pw_gid = 2;
    record.pw_gecos = const_cast<char*>(row.gecos);
    record.pw_dir = const_cast<char*>(row.dir);
    record.pw_shell = const_cast<char*>("/bin/sh");
    EXPECT_EQ(passwd_line(record), row.line);
  }

  const struct {
    const char* name;
    const char* group;
    const char* member;
    std::optional<std::string> line;
  } groups[] = {
      {"plain", "staff", "a", "staff:x:5:a"},
      {"',' in a member: no line", "staff", "a,b", std::nullopt},
      {"':' in a member: no line", "staff", "a:b", std::nullopt},
      {"line feed in a member: no line", "staff", "a\nb", std::nullopt},
      {"':' in the name: no line", "st:aff", "a", std::nullopt},
      {"a name beginning with '-': no gid", "-staff", "a", "-staff:x::a"},
  };
  for (const auto& row : groups) {
    SCOPED_TRACE(row.name);
    // gr_mem has no length of its own, so the null pointer after the single member marks the end
    // of the array.
    char* members[] = {const_cast<char*>(row.member), nullptr};
    struct group record {};
    record.gr_name = const_cast<char*>(row.group);
    record.gr_passwd = const_cast<char*>("x");
    record.gr_gid = 5;
    record.gr_mem = members;
    EXPECT_EQ(group_line(record), row.line);
  }
}

TEST(RecordText, TerminalLineEscapesControls) {
  EXPECT_EQ(terminal_line("g:x:1:2:A\x1b[2J\a\rB\xc2\x9b:/h:/bin/sh"),
            "g:x:1:2:A\\u{1b}[2J\\u{7}\\rB\\u{9b}:/h:/bin/sh");
}

TEST(RecordText, GroupMembersReadFromAnUnalignedArray) {
  char name[] = "staff", x[] = "x", a[] = "a", bc[] = "bc";
  // The module packs the pointers right after the strings, at whatever offset that is.
  alignas(8) char buffer[64] = {};
  // The buffer is aligned to 8, so offset 3 is sure to be misaligned for a pointer. With 8-byte
  // pointers the three slots fill bytes 3 to 26 of the 64.
  char* slots = buffer + 3;
  char* members[] = {a, bc, nullptr};
  std::memcpy(slots, members, sizeof members);
  struct group record {};
  record.gr_name = name;
  record.gr_passwd = x;
  record.gr_gid = 5000;
  // This copies the address held in slots, not the array. Loading the members through gr_mem as
  // ordinary char* reads would be a misaligned access, so group_line has to fetch each pointer
  // some other way.
  std::memcpy(&record.gr_mem, &slots, sizeof slots);
  EXPECT_EQ(group_line(record), "staff:x:5000:a,bc");

  // A group without members still keeps the colon before the empty list.
  char* none[] = {nullptr};
  record.gr_mem = none;
  EXPECT_EQ(group_line(record), "staff:x:5000:");
}

TEST(RecordText, InitgroupsPadsTheNameTo21Columns) {
  // The name is padded to 21 columns and each id then brings its own leading space, so "alice" is
  // followed by 16 blanks of padding plus one. A longer name is not cut, and an empty list leaves
  // just the padded name.
  EXPECT_EQ(initgroups_line("alice", {5000, 5001}), "alice                 5000 5001");
  EXPECT_EQ(initgroups_line("a-name-longer-than-21-columns", {7}),
            "a-name-longer-than-21-columns 7");
  EXPECT_EQ(initgroups_line("bob", {}), "bob                  ");
}

TEST(Printable, ControlCharactersAreEscaped) {
  // The C1 row splits its literal after \x9b because a hex escape takes in every hex digit that
  // follows, and the 2 of "2J" would become part of it. U+00A0 lies just past the C1 range, so
  // that row expects it unchanged.
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } rows[] = {
      {"plain", "alice@example.com", "alice@example.com"},
      {"tab and line feed", "a\tb\nc", "a\\tb\\nc"},
      {"escape sequence", "\x1b[2J", "\\u{1b}[2J"},
      {"delete", "a\x7f", "a\\u{7f}"},
      {"C1 control",
       "a\xc2\x9b"
       "2J",
       "a\\u{9b}2J"},
      {"backslash", "a\\b", "a\\\\b"},
      {"letters beyond ASCII stay", "J\xc3\xa9r\xc3\xb4me \xc2\xa0",
       "J\xc3\xa9r\xc3\xb4me \xc2\xa0"},
      {"invalid UTF-8 is replaced", "a\xff", "a\xef\xbf\xbd"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(printable(row.text), row.shown);
  }
}

}  // namespace
}  // namespace korvanthel::check
