// Internal to the JSON reader: resumable scanners for the string and number tokens. Each keeps
// its own state between pieces, takes every byte once, and reports a fault with the reader's
// message and position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"

namespace korvanthel::json::detail {

// Line from 1; column = bytes read on the line, so the column of the last byte read.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;

  void advance(unsigned char b) {
    if (b == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  // Where the byte would be once read.
  Position after(unsigned char b) const {
    Position next = *this;
    next.advance(b);
    return next;
  }
};

struct Fault {
  const char* message = nullptr;  // null: no fault
  Position at;
};

// The contents of a string after its opening quote, up to and including the closing quote.
class StringToken {
 public:
  void begin();
  // Takes bytes from data[i..n) until the string ends, fails or the bytes run out; returns the
  // index of the first byte not taken.
  std::size_t feed(const unsigned char* data, std::size_t i, std::size_t n, Position& pos, Fault& fault);
  bool done() const { return step_ == Step::Done; }
  std::string take() { return std::move(text_); }

 private:
  enum class Step : unsigned char { Plain, Escape, Hex, PairBackslash, PairU, Done };

  std::size_t plain_run(const unsigned char* data, std::size_t i, std::size_t n, Position& pos);
  void utf8_byte(unsigned char b);
  void special_byte(unsigned char b, Position& pos, Fault& fault);
  void escape_byte(unsigned char b, Position& pos, Fault& fault);
  void begin_hex(bool second);
  void hex_byte(unsigned char b, Position& pos, Fault& fault);
  void pair_byte(unsigned char b, Position& pos, Fault& fault);

  std::string text_;
  Step step_ = Step::Plain;
  // Raw bytes are checked as UTF-8 as they pass; a bad sequence is reported at the closing quote.
  bool bad_utf8_ = false;
  int utf8_need_ = 0;  // continuation bytes still expected
  unsigned char utf8_lo_ = 0x80;
  unsigned char utf8_hi_ = 0xBF;
  int hex_count_ = 0;
  std::uint32_t hex_value_ = 0;
  bool hex_valid_ = true;
  bool hex_second_ = false;
  std::uint32_t high_surrogate_ = 0;
};

// A number, from its first byte ('-' or a digit) on.
class NumberToken {
 public:
  void begin(unsigned char first);
  // Returns false when the byte is not part of the number: it was not taken. After a fault the
  // return value does not matter.
  bool feed(unsigned char b, Position& pos, Fault& fault);
  // True when the text so far is a whole number.
  bool can_end() const;
  // Converts the text; a double beyond the finite range is a fault at pos.
  Number finish(const Position& pos, Fault& fault) const;

 private:
  enum class Step : unsigned char { AfterMinus, Zero, Integer, AfterDot, Fraction, AfterE, AfterSign, Exponent };

  bool after_digits(unsigned char b, Position& pos);

  std::string text_;
  Step step_ = Step::Integer;
  bool is_float_ = false;
};

}  // namespace korvanthel::json::detail
