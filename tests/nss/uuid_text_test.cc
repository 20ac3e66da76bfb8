// SPDX-License-Identifier: LGPL-2.1-or-later
#include "uuid_text.h"

#include <gtest/gtest.h>

namespace korvanthel {
namespace {

// Checks the UUID text parser from both sides: spellings that must give one fixed sequence of
// sixteen bytes, and strings that must be refused. The bytes stand in the order of the digits, so
// "123e4567" gives 0x12, 0x3e, 0x45, 0x67 with no swapping of the leading fields. The accepting
// test goes through parse_uuid_text, the refusing one through is_uuid_text.
constexpr UuidBytes kExpected = {0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3,
                                 0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00};

TEST(UuidText, EveryFormGivesTheSameBytes) {
  static constexpr const char* kForms[] = {
      "123e4567e89b12d3a456426614174000",
      "123e4567-e89b-12d3-a456-426614174000",
      "123E4567-E89B-12D3-A456-426614174000",
      "{123e4567-e89b-12d3-a456-426614174000}",
      "urn:uuid:123e4567-e89b-12D3-a456-426614174000",
  };
  for (const char* form : kForms) {
    SCOPED_TRACE(form);
    const auto bytes = parse_uuid_text(form);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, kExpected);
  }
}

TEST(UuidText, RejectsNearMisses) {
  struct Row {
    const char* name;
    const char* text;
  };
  // Several rows have the length of an accepted form, so counting characters alone would let them
  // in: 32 digits and four trailing hyphens make 36, and a blank before 31 digits makes 32.
  static constexpr Row kRows[] = {
      {"empty", ""},
      {"group name", "staff"},
      {"31 digits", "123e4567e89b12d3a45642661417400"},
      {"33 digits", "123e4567e89b12d3a4564266141740000"},
      {"non-hex digit", "123e4567-e89b-12d3-a456-42661417400g"},
      {"hyphen one place early", "123e456-7e89b-12d3-a456-426614174000"},
      {"hyphens missing, padded to 36", "123e4567e89b12d3a456426614174000----"},
      {"32 digits in braces", "{123e4567e89b12d3a456426614174000}"},
      {"one brace only", "{123e4567-e89b-12d3-a456-4266141740000"},
      {"braces swapped", "}123e4567-e89b-12d3-a456-426614174000{"},
      {"urn prefix in capitals", "URN:UUID:123e4567-e89b-12d3-a456-426614174000"},
      {"urn prefix with 32 digits", "urn:uuid:123e4567e89b12d3a456426614174000"},
      {"surrounding blank", " 123e4567e89b12d3a45642661417400"},
      {"sign inside", "+23e4567e89b12d3a456426614174000"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(is_uuid_text(row.text));
  }
}

}  // namespace
}  // namespace korvanthel
