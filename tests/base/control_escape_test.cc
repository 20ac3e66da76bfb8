// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/control_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace korvanthel::control_escape {
namespace {

TEST(ControlEscape, NoControlCharacterGetsThrough) {
  struct Row {
    std::string text;
    const char* line;
    const char* debug;
  };
  const Row rows[] = {
      {"plain r\xC3\xA9mi \xE2\x82\xAC", "plain r\xC3\xA9mi \xE2\x82\xAC",
       "plain r\xC3\xA9mi \xE2\x82\xAC"},
      {"a\\b\"c", R"(a\\b"c)", R"(a\\b\"c)"},
      {"1\n2\r3\t4", R"(1\n2\r3\t4)", R"(1\n2\r3\t4)"},
      {std::string("\0\x01\x1b\x1f\x7f", 5), R"(\u{0}\u{1}\u{1b}\u{1f}\u{7f})",
       R"(\0\u{1}\u{1b}\u{1f}\u{7f})"},
      // C1 controls are two bytes in UTF-8; the characters around them are kept.
      {"\xC2\x80\xC2\x9B[31m\xC2\x9F\xC2\xA0\xC2",
       R"(\u{80}\u{9b}[31m\u{9f})"
       "\xC2\xA0\xC2",
       R"(\u{80}\u{9b}[31m\u{9f})"
       "\xC2\xA0\xC2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Starting with text already present shows that append adds to the string instead of replacing
    // it.
    std::string line = "<";
    append(row.text, Style::Line, line);
    EXPECT_EQ(line, std::string("<") + row.line);
    std::string debug;
    append(row.text, Style::Debug, debug);
    EXPECT_EQ(debug, row.debug);
  }
}

}  // namespace
}  // namespace korvanthel::control_escape
