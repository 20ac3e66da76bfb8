// SPDX-License-Identifier: LGPL-2.1-or-later
// The chunks of sixteen and eight bytes answer every question as the byte-by-byte reference does,
// for every byte value in every place, among neighbours that could carry into it.
#include "base/byte_scan.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvanthel::byte_scan {
namespace {

struct Question {
  const char* name;
  // The answer for the chunk at bytes, by the chunk's own kind.
  std::function<std::uint32_t(const Word&)> word;
  std::function<std::uint32_t(const Byte&)> byte;
#if defined(__SSE2__)
  std::function<std::uint32_t(const Vector&)> vector;
#endif
};

#if defined(__SSE2__)
#define KORVANTHEL_ASK(expression)                       \
  [](const Word& c) { return (expression).bits(); },     \
      [](const Byte& c) { return (expression).bits(); }, \
      [](const Vector& c) { return (expression).bits(); }
#else
#define KORVANTHEL_ASK(expression)                   \
  [](const Word& c) { return (expression).bits(); }, \
      [](const Byte& c) { return (expression).bits(); }
#endif

const Question kQuestions[] = {
    {"equal ':'", KORVANTHEL_ASK(c.equal(':'))},
    {"equal '\\0'", KORVANTHEL_ASK(c.equal('\0'))},
    {"equal 0xFF", KORVANTHEL_ASK(c.equal('\xFF'))},
    {"equal 0x80", KORVANTHEL_ASK(c.equal('\x80'))},
    {"non_ascii", KORVANTHEL_ASK(c.non_ascii())},
    {"below 0x20", KORVANTHEL_ASK(c.below(0x20))},
    {"below 1", KORVANTHEL_ASK(c.below(1))},
    {"below 0x80", KORVANTHEL_ASK(c.below(0x80))},
    {"in_range '0' ':'", KORVANTHEL_ASK(c.in_range('0', ':'))},
    {"in_range 'A' 'Z'", KORVANTHEL_ASK(c.in_range('A', 'Z'))},
    {"in_range '\\0' 0x7F", KORVANTHEL_ASK(c.in_range('\0', '\x7F'))},
    {"in_range 'x' 'x'", KORVANTHEL_ASK(c.in_range('x', 'x'))},
    {"quote, backslash or control", KORVANTHEL_ASK(c.equal('"') | c.equal('\\') | c.below(0x20))},
    {"a digit that is not '5'",
     KORVANTHEL_ASK(c.in_range('0', '9') & (c.equal('5') | c.non_ascii()))},
};
#undef KORVANTHEL_ASK

// The reference: each byte asked alone.
std::uint32_t by_bytes(const Question& question, const unsigned char* bytes, std::size_t size) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < size; ++i) bits |= question.byte(Byte(bytes + i)) << i;
  return bits;
}

// Every byte value at every place of a chunk, among neighbours of each value that matters to the
// arithmetic (zero, the ASCII top, the high bit, all ones, and the byte itself), then random
// chunks.
std::vector<std::vector<unsigned char>> cases(std::size_t size) {
  std::vector<std::vector<unsigned char>> all;
  for (unsigned neighbour : {0x00u, 0x7Fu, 0x80u, 0xFFu, 0x3Au, 0x41u, 0x1Fu})
    for (unsigned value = 0; value < 256; ++value)
      for (std::size_t place = 0; place < size; ++place) {
        std::vector<unsigned char> bytes(size, static_cast<unsigned char>(neighbour));
        bytes[place] = static_cast<unsigned char>(value);
        all.push_back(std::move(bytes));
      }
  std::mt19937 random(29);
  for (int i = 0; i < 20000; ++i) {
    std::vector<unsigned char> bytes(size);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    all.push_back(std::move(bytes));
  }
  return all;
}

template <class Chunk>
void expect_answers_as_each_byte(std::function<std::uint32_t(const Chunk&)> Question::*ask) {
  const auto all = cases(Chunk::kSize);
  for (const Question& question : kQuestions) {
    SCOPED_TRACE(question.name);
    int wrong = 0;
    for (const auto& bytes : all)
      if ((question.*ask)(Chunk(bytes.data())) != by_bytes(question, bytes.data(), bytes.size()) &&
          ++wrong <= 3)
        ADD_FAILURE() << "bytes " << ::testing::PrintToString(bytes);
  }
}

TEST(ByteScan, WordAnswersAsEachByteAlone) { expect_answers_as_each_byte(&Question::word); }

#if defined(__SSE2__)
TEST(ByteScan, VectorAnswersAsEachByteAlone) { expect_answers_as_each_byte(&Question::vector); }
#endif

// The or of two chunks has a byte not ASCII exactly where one of them has; any() is bits() != 0.
TEST(ByteScan, ChunksOrTogetherForTheBytesThatAreNotAscii) {
  const std::string ascii(16, 'a');
  std::string high = ascii;
  high[11] = '\xC3';
  auto check = [&](auto tag) {
    using Chunk = decltype(tag);
    const Chunk plain(ascii.data()), other(high.data());
    EXPECT_FALSE((plain | plain).non_ascii().any());
    EXPECT_EQ((plain | other).non_ascii().any(), Chunk::kSize > 11);
    EXPECT_EQ((other | plain).non_ascii().bits(), Chunk::kSize > 11 ? 1u << 11 : 0u);
    EXPECT_TRUE(plain.equal('a').any());
    EXPECT_FALSE(plain.equal('b').any());
  };
  check(Word(ascii.data()));
  check(Byte(ascii.data()));
#if defined(__SSE2__)
  check(Vector(ascii.data()));
#endif
}

}  // namespace
}  // namespace korvanthel::byte_scan
