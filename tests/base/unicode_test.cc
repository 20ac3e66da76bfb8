#include "base/unicode.h"

#include <gtest/gtest.h>

namespace korvanthel::unicode {
namespace {

struct TextCase {
  const char* name;
  std::string_view input;
  std::string_view expected;
};

TEST(UnicodeToLower, FoldsFullUnicodeAndLeavesOtherTextAlone) {
  static const TextCase kCases[] = {
      {"plain ascii unchanged", "alice@example.com", "alice@example.com"},
      {"ascii upper", "Alice@EXAMPLE.com", "alice@example.com"},
      {"latin-1 upper", "\xC3\x84RGER", "\xC3\xA4rger"},              // ÄRGER
      {"greek final sigma", "\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},  // ΟΣ -> ος
      {"dotted capital I expands", "\xC4\xB0", "i\xCC\x87"},          // İ -> i + U+0307
      {"no normalisation", "A\xCC\x8A", "a\xCC\x8A"},                 // A + ring stays decomposed
      {"cyrillic", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD"},
      {"invalid utf-8 unchanged", "AB\xFF", "AB\xFF"},
      {"empty", "", ""},
  };
  for (const TextCase& row : kCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_lower(row.input), row.expected);
  }
}

TEST(UnicodeTrim, StripsUnicodeWhiteSpaceAtBothEndsOnly) {
  static const TextCase kCases[] = {
      {"ascii blanks", " \t\r\n\v\f a b \t", "a b"},
      {"no-break space and ideographic space", "\xC2\xA0x\xE3\x80\x80", "x"},
      {"next line and line separator", "\xC2\x85x\xE2\x80\xA8", "x"},
      {"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"inner white space kept", "a\xC2\xA0 b", "a\xC2\xA0 b"},
      {"only white space", " \xE2\x80\x83 ", ""},
      {"invalid byte stops trimming", " \xFF ", "\xFF"},
      {"truncated sequence at the end", " x\xE2\x80", "x\xE2\x80"},
  };
  for (const TextCase& row : kCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(trim(row.input), row.expected);
  }
}

TEST(UnicodeDecodeLossy, ReplacesEachMaximalInvalidSubpartOnce) {
  static const TextCase kCases[] = {
      {"valid text kept", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
      {"truncated four-byte sequence is one unit", "\xF0\x9F\x98z", "\xEF\xBF\xBDz"},
      {"truncated at the end", "a\xE2\x82", "a\xEF\xBF\xBD"},
      {"overlong lead bytes one each", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate: lead then two strays", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"lead interrupted by ascii",
       "\xE2"
       "a",
       "\xEF\xBF\xBD"
       "a"},
      {"bytes F5 to FF", "\xF5\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const TextCase& row : kCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode_lossy(row.input), row.expected);
    EXPECT_TRUE(is_valid_utf8(decode_lossy(row.input)));
    EXPECT_EQ(is_valid_utf8(row.input), row.input == row.expected);
  }
}

// The two comparison rules side by side: where they differ is the point of having both.
TEST(UnicodeNameComparison, LowercasingAndAsciiCaseFoldingDifferWhereTheyShould) {
  const struct {
    const char* name;
    const char* a;
    const char* b;
    bool after_lowercasing;
    bool ignoring_ascii_case;
  } rows[] = {
      {"ASCII letters", "Korvanthel", "kORVANTHEL", true, true},
      {"empty", "", "", true, true},
      {"different lengths", "abc", "abcd", false, false},
      {"A with diaeresis, upper and lower", "\xC3\x84", "\xC3\xA4", true, false},
      {"Kelvin sign and k (lengths differ)", "\xE2\x84\xAA", "k", true, false},
      {"@ and ` (0x40 and 0x60) are no letters", "@", "`", false, false},
      {"invalid UTF-8 compares as it is", "\xFF", "\xFF", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(equals_after_lowercasing(row.a, row.b), row.after_lowercasing);
    EXPECT_EQ(equals_ignore_ascii_case(row.a, row.b), row.ignoring_ascii_case);
  }
}

}  // namespace
}  // namespace korvanthel::unicode
