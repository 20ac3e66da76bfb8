// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "support/pieces.h"

namespace korvanthel::utf8 {
namespace {

// Each sequence by itself, and after ASCII runs that put it at every offset of the word the
// validator skips at once.
TEST(Utf8, SequencesAtEveryOffset) {
  struct Row {
    std::string bytes;
    long length;        // of the first sequence, negated when ill-formed
    const char* error;  // of validate(), "" when valid
  };
  const Row rows[] = {
      {"a", 1, ""},
      {"\xC3\xA9", 2, ""},
      {"\xE2\x82\xAC", 3, ""},
      {"\xF0\x9F\x98\x80", 4, ""},
      {"\xC0\xAF", -1, "invalid utf-8 sequence of 1 bytes from index {}"},
      {"\xE0\x9F\x80", -1, "invalid utf-8 sequence of 1 bytes from index {}"},
      {"\xED\xA0\x80", -1, "invalid utf-8 sequence of 1 bytes from index {}"},
      {"\xF4\x90\x80\x80", -1, "invalid utf-8 sequence of 1 bytes from index {}"},
      {"\xE2\x82x", -2, "invalid utf-8 sequence of 2 bytes from index {}"},
      {"\xF0\x9F\x98x", -3, "invalid utf-8 sequence of 3 bytes from index {}"},
      {"\xF0\x9F\x98", -3, "incomplete utf-8 byte sequence from index {}"},
      {"\xE2", -1, "incomplete utf-8 byte sequence from index {}"},
      {"\xFF", -1, "invalid utf-8 sequence of 1 bytes from index {}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.bytes));
    EXPECT_EQ(sequence_length(row.bytes), row.length);
    for (std::size_t offset : {0, 1, 7, 8, 9, 15, 16, 17}) {
      const std::string text = std::string(offset, 'x') + row.bytes;
      std::string expected = row.error;
      if (const auto at = expected.find("{}"); at != std::string::npos)
        expected.replace(at, 2, std::to_string(offset));
      const auto error = validate(text);
      EXPECT_EQ(error ? error->to_string() : "", expected) << "at offset " << offset;
      EXPECT_EQ(is_valid(text), expected.empty());
      EXPECT_EQ(is_ascii(text), row.bytes == "a");
    }
  }
}

// The checker of a reader that gets its bytes in pieces: any split, inside a sequence too, must
// end as the whole text does; an interruption breaks a sequence that is still open.
TEST(Utf8, CheckerGivesTheSameAnswerWhateverTheSplit) {
  const std::string texts[] = {
      "plain ascii text longer than one word",
      "r\xC3\xA9mi \xE2\x82\xAC \xF0\x9F\x98\x80 and more text",
      "cut at the end \xF0\x9F\x98",
      "bad \xC3\x28 in the middle",
      "\xED\xA0\x80 surrogate",
  };
  pieces::RandomSplits random(5, 3);
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const bool valid = is_valid(text);
    pieces::for_each_split(text, random, 20, [&](const pieces::Pieces& split) {
      Checker checker;
      for (std::string_view piece : split) {
        checker.feed(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
      }
      EXPECT_EQ(checker.complete(), valid);
    });
  }
  Checker open;
  open.feed(reinterpret_cast<const unsigned char*>("\xC3"), 1);
  EXPECT_TRUE(open.valid_so_far());
  EXPECT_FALSE(open.complete());
  open.interrupt();
  EXPECT_FALSE(open.valid_so_far());
}

}  // namespace
}  // namespace korvanthel::utf8
