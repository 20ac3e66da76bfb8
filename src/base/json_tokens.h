// SPDX-License-Identifier: LGPL-2.1-or-later
// Internal to the JSON reader: resumable scanners for the string and number tokens. Each keeps
// its own state between pieces and reports where a fault lies by the index of the offending
// byte in the current piece; the reader turns indexes into lines and columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"

namespace korvanthel::json::detail {

// Index of the first quote, backslash or control byte in data[i..n), or n, found a word at a
// time; `non_ascii` is set when a byte at or above 0x80 may lie before it.
std::size_t find_special(const unsigned char* data, std::size_t i, std::size_t n, bool& non_ascii);

// A whole string that lies in data[i..n) (i just after its opening quote) and is well-formed:
// its decoded text, in place when it holds no escape or else in `scratch`, and the index after its
// closing quote. False for anything else (the string goes on in the next piece, or is faulty):
// the resumable token then reads it from the start, with its exact faults.
bool read_whole_string(const unsigned char* data, std::size_t i, std::size_t n,
                       std::string& scratch, std::string_view& text, std::size_t& next);

struct TokenFault {
  const char* message = nullptr;  // null: no fault
  std::size_t at = 0;             // index in the piece of the byte that was read last
};

// The contents of a string after its opening quote, up to and including the closing quote.
// Plain runs are found a word at a time and, when the string lies in one piece and holds no
// escape, handed out in place without a copy.
class StringToken {
 public:
  void begin();
  // Takes bytes from data[i..n) until the string ends, fails or the bytes run out; returns the
  // index of the first byte not taken. After the end, text() is the decoded string, valid until
  // the next piece.
  std::size_t feed(const unsigned char* data, std::size_t i, std::size_t n, TokenFault& fault);
  bool done() const { return step_ == Step::Done; }
  std::string_view text() const { return text_; }

 private:
  enum class Step : unsigned char { Plain, Escape, Hex, PairBackslash, PairU, Done };

  void keep(const unsigned char* data, std::size_t from, std::size_t to);
  void escape_byte(unsigned char b, std::size_t at, TokenFault& fault);
  void begin_hex(bool second);
  void hex_byte(unsigned char b, std::size_t at, TokenFault& fault);
  void pair_byte(unsigned char b, std::size_t at, TokenFault& fault);

  std::string buffer_;  // the string so far, once it spans pieces or holds an escape
  bool buffered_ = false;
  std::string_view text_;
  Step step_ = Step::Plain;
  // Raw bytes are checked as UTF-8 as they pass; a bad sequence is reported at the closing quote.
  utf8::Checker utf8_;
  int hex_count_ = 0;
  std::uint32_t hex_value_ = 0;
  bool hex_valid_ = true;
  bool hex_second_ = false;
  std::uint32_t high_surrogate_ = 0;
};

// A number, from its first byte ('-' or a digit) on. Its text is read in place when it lies in
// one piece, and copied only when it spans pieces.
class NumberToken {
 public:
  // The first byte is data[at], already read.
  void begin(const unsigned char* data, std::size_t at);
  // Takes number bytes from data[i..n); returns the index of the first byte that is not part of
  // the number (n when the piece ran out first). A fault is reported at the byte that broke it.
  std::size_t feed(const unsigned char* data, std::size_t i, std::size_t n, TokenFault& fault);
  // The piece is over (with the number still open): keeps what was read of it.
  void keep(const unsigned char* data, std::size_t n);
  // True when the text so far is a whole number.
  bool can_end() const;
  // Converts the text read, whose last part ends before data[end]; at the end of the text, call
  // with no data after keep(). A double beyond the finite range gives false.
  bool finish(const unsigned char* data, std::size_t end, Number& out);

 private:
  enum class Step : unsigned char {
    AfterMinus,
    Zero,
    Integer,
    AfterDot,
    Fraction,
    AfterE,
    AfterSign,
    Exponent
  };

  static bool convert(std::string_view text, bool is_float, Number& out);

  std::string buffer_;  // the text so far, once it spans pieces
  bool buffered_ = false;
  std::size_t start_ = 0;  // index of the first byte in the piece where it began
  Step step_ = Step::Integer;
  bool is_float_ = false;
};

}  // namespace korvanthel::json::detail
