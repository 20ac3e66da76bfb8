// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/unicode.h"

#include <gtest/gtest.h>
#include <unictype.h>
#include <unistr.h>

#include <string>

#include "base/utf8.h"

namespace korvanthel::unicode {
namespace {

// Checks lowercasing, trimming, lossy decoding and two case-insensitive comparisons against tables
// of UTF-8 byte strings written as escapes. Each row's name goes into a scoped trace, so a failure
// inside a loop tells which row it came from. Trimming gets a second check: its result must match
// a slower reference built on libunistring, for each code point that UTF-8 can encode and for
// thousands of short, mostly broken byte runs. The tables view string literals, whose length ends
// at the first zero byte, so a row cannot hold U+0000.
struct TextCase {
  const char* name;
  std::string_view input;
  std::string_view expected;
};

TEST(UnicodeToLower, FoldsFullUnicodeAndLeavesOtherTextAlone) {
  // The length may change: İ is two bytes and its lowercase form three. Sigma depends on its
  // place, so at the end of a word it becomes CF 82 and not CF 83. One bad byte keeps the whole
  // text as it was, capitals included.
  static const TextCase kCases[] = {
      {"plain ascii unchanged", "alice@example.com", "alice@example.com"},
      {"ascii upper", "Alice@EXAMPLE.com", "alice@example.com"},
      {"latin-1 upper", "\xC3\x84RGER", "\xC3\xA4rger"},              // ÄRGER
      {"greek final sigma", "\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},  // ΟΣ -> ος
      {"dotted capital I expands", "\xC4\xB0", "i\xCC\x87"},          // İ -> i + U+0307
      {"no normalisation", "A\xCC\x8A", "a\xCC\x8A"},                 // A + ring stays decomposed
      {"cyrillic", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD"},
      {"invalid utf-8 unchanged", "AB\xFF", "AB\xFF"},
      {"ascii upper with digits and signs", "ROOT-1_X@Y.Z", "root-1_x@y.z"},
      {"mixed ascii upper and non-ascii", "Z\xC3\x84", "z\xC3\xA4"},
      {"empty", "", ""},
  };
  for (const TextCase& row : kCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_lower(row.input), row.expected);
  }
}

TEST(UnicodeTrim, StripsUnicodeWhiteSpaceAtBothEndsOnly) {
  // A bad byte ends the trimming on its own side only, so " \xFF " loses both blanks and keeps FF.
  // E2 80 could begin a white-space character, but cut short it counts as text and stays.
  static const TextCase kCases[] = {
      {"ascii blanks", " \t\r\n\v\f a b \t", "a b"},
      {"no-break space and ideographic space", "\xC2\xA0x\xE3\x80\x80", "x"},
      {"next line and line separator", "\xC2\x85x\xE2\x80\xA8", "x"},
      {"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"inner white space kept", "a\xC2\xA0 b", "a\xC2\xA0 b"},
      {"only white space", " \xE2\x80\x83 ", ""},
      {"invalid byte stops trimming", " \xFF ", "\xFF"},
      {"truncated sequence at the end", " x\xE2\x80", "x\xE2\x80"},
      {"ascii and unicode blanks mixed at both ends", " \t\xE2\x80\x83 x \xC2\xA0\n", "x"},
      {"unicode blank then ascii blanks only", "\xC2\xA0  ", ""},
      {"ascii blanks then a unicode blank only", "  \xC2\xA0", ""},
      {"non-ascii letters at the ends", " \xC3\xA9x\xC3\xA9\t", "\xC3\xA9x\xC3\xA9"},
  };
  for (const TextCase& row : kCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(trim(row.input), row.expected);
  }
}

// The white-space test and the stepping over sequences are the module's own; the reference is
// libunistring's, which the module does not load for this.
std::string_view reference_trim(std::string_view text) {
  const auto* start = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* end = start + text.size();
  const uint8_t* first = start;
  while (first < end) {
    ucs4_t uc = 0;
    // An ill-formed or incomplete sequence gives a negative length, which has to be ruled out
    // before the pointer moves by it.
    int length = u8_mbtoucr(&uc, first, static_cast<std::size_t>(end - first));
    if (length <= 0 || !uc_is_property_white_space(uc)) break;
    first += length;
  }
  const uint8_t* last = end;
  // The backward walk stops at first, not at start, so it never re-enters the stripped prefix.
  // With only white space first has reached end, the loop is skipped and the result is empty.
  while (last > first) {
    ucs4_t uc = 0;
    const uint8_t* previous = u8_prev(&uc, last, first);
    if (previous == nullptr || !uc_is_property_white_space(uc)) break;
    last = previous;
  }
  return text.substr(static_cast<std::size_t>(first - start),
                     static_cast<std::size_t>(last - first));
}

TEST(UnicodeTrim, AgreesWithTheUnicodeLibraryOnEveryCodePointAndOnBrokenEdges) {
  for (ucs4_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates have no UTF-8 form, so the encoder would refuse them and the length assertion
    // below would end the test.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    uint8_t bytes[6];
    int length = u8_uctomb(bytes, c, sizeof bytes);
    ASSERT_GT(length, 0);
    // The length is passed because U+0000 encodes as one zero byte, which a C string would lose.
    const std::string one(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    ASSERT_EQ(trim(one).empty(), uc_is_property_white_space(c) != 0) << "U+" << std::hex << c;
    const std::string framed = one + "x" + one;
    ASSERT_EQ(trim(framed), reference_trim(framed)) << "U+" << std::hex << c;
  }
  // Every run of up to four bytes from those that begin, continue or break sequences, at both
  // ends of a text.
  const unsigned char kBytes[] = {0x20, 0x78, 0x80, 0x85, 0x9A, 0xA0, 0xA8, 0xBF,
                                  0xC2, 0xE1, 0xE2, 0xE3, 0xED, 0xF0, 0xF4, 0xFF};
  std::string run;
  auto check = [&] {
    // The run stands at the end, at the start, and alone, where both edges meet in the same bytes.
    // A failed assertion leaves only this lambda, so the loops go on with the next run.
    for (const std::string& text : {"x" + run, run + "x", run}) {
      ASSERT_EQ(trim(text), reference_trim(text)) << testing::PrintToString(text);
    }
  };
  for (unsigned char a : kBytes) {
    for (unsigned char b : kBytes) {
      for (unsigned char c : kBytes) {
        for (unsigned char d : kBytes) {
          run = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                 static_cast<char>(d)};
          check();
          // Without its first byte the run is tested again at three bytes: 20 C2 A0 FF becomes C2
          // A0 FF.
          run.erase(0, 1);
          check();
        }
      }
    }
  }
}

TEST(UnicodeDecodeLossy, ReplacesEachMaximalInvalidSubpartOnce) {
  // F0 9F 98 is a proper beginning of a sequence and becomes one U+FFFD (EF BF BD). A0 can never
  // follow ED, so ED A0 80 becomes three. The split literals keep the letter a from being read as
  // another hex digit of the escape.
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
    EXPECT_TRUE(utf8::is_valid(decode_lossy(row.input)));
    // Text comes back unchanged exactly when it was valid, which also guards the rows themselves
    // against a mistyped byte.
    EXPECT_EQ(utf8::is_valid(row.input), row.input == row.expected);
  }
}

// The two comparison rules side by side: where they differ is the point of having both.
TEST(UnicodeNameComparison, LowercasingAndAsciiCaseFoldingDifferWhereTheyShould) {
  // The Kelvin sign takes three bytes and its lowercase k one, so lengths may be compared only
  // after lowercasing. @ and ` differ just in bit 0x20, as A and a do, so folding by that bit
  // needs a letter check first.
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
