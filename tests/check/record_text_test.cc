// Records as getent prints them, including a group whose member array the module packed at an odd
// address, and the escaping of what goes to the terminal.
#include "check/record_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "check/trace_printer.h"

namespace korvanthel::check {
namespace {

TEST(RecordText, Passwd) {
  char name[] = "alice", x[] = "x", gecos[] = "Alice Liddell", dir[] = "/home/alice",
       shell[] = "/bin/bash";
  struct passwd record {name, x, 1001, 1001, gecos, dir, shell};
  EXPECT_EQ(passwd_line(record), "alice:x:1001:1001:Alice Liddell:/home/alice:/bin/bash");
}

TEST(RecordText, GroupMembersReadFromAnUnalignedArray) {
  char name[] = "staff", x[] = "x", a[] = "a", bc[] = "bc";
  // The module packs the pointers right after the strings, at whatever offset that is.
  alignas(8) char buffer[64] = {};
  char* slots = buffer + 3;
  char* members[] = {a, bc, nullptr};
  std::memcpy(slots, members, sizeof members);
  struct group record {};
  record.gr_name = name;
  record.gr_passwd = x;
  record.gr_gid = 5000;
  std::memcpy(&record.gr_mem, &slots, sizeof slots);
  EXPECT_EQ(group_line(record), "staff:x:5000:a,bc");

  char* none[] = {nullptr};
  record.gr_mem = none;
  EXPECT_EQ(group_line(record), "staff:x:5000:");
}

TEST(RecordText, InitgroupsPadsTheNameTo21Columns) {
  EXPECT_EQ(initgroups_line("alice", {5000, 5001}), "alice                 5000 5001");
  EXPECT_EQ(initgroups_line("a-name-longer-than-21-columns", {7}),
            "a-name-longer-than-21-columns 7");
  EXPECT_EQ(initgroups_line("bob", {}), "bob                  ");
}

TEST(Printable, ControlCharactersAreEscaped) {
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } rows[] = {
      {"plain", "alice@example.com", "alice@example.com"},
      {"tab and line feed", "a\tb\nc", "a\\tb\\nc"},
      {"escape sequence", "\x1b[2J", "\\u{1b}[2J"},
      {"delete", "a\x7f", "a\\u{7f}"},
      {"C1 control", "a\xc2\x9b" "2J", "a\\u{9b}2J"},
      {"backslash", "a\\b", "a\\\\b"},
      {"letters beyond ASCII stay", "J\xc3\xa9r\xc3\xb4me \xc2\xa0", "J\xc3\xa9r\xc3\xb4me \xc2\xa0"},
      {"invalid UTF-8 is replaced", "a\xff", "a\xef\xbf\xbd"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(printable(row.text), row.shown);
  }
}

}  // namespace
}  // namespace korvanthel::check
