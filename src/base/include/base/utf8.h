// SPDX-License-Identifier: LGPL-2.1-or-later
// The one UTF-8 validator of the system: well-formed means no overlongs, no surrogates and
// nothing above U+10FFFF. ASCII runs are skipped a word at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvanthel::utf8 {

// Where and how a byte string stops being UTF-8.
struct Utf8Error {
  std::size_t valid_up_to = 0;  // bytes before the bad sequence are valid
  std::size_t error_len = 0;    // length of the maximal invalid prefix (1 to 3); 0: cut off at end

  // "invalid utf-8 sequence of {error_len} bytes from index {valid_up_to}" or
  // "incomplete utf-8 byte sequence from index {valid_up_to}"
  std::string to_string() const;
};

std::optional<Utf8Error> validate(std::string_view bytes);
bool is_valid(std::string_view bytes);

// Length of the well-formed sequence at the start of bytes (which is not empty), or, when it is
// ill-formed, the negated length of its maximal subpart: the longest prefix that could still have
// begun a valid sequence, at least one byte. That unit is what one U+FFFD replaces.
long sequence_length(std::string_view bytes);

// True when no byte has its high bit set.
bool is_ascii(std::string_view bytes);

// Checks bytes that arrive in pieces, for a reader that only needs to know at the end whether
// they were well-formed.
class Checker {
 public:
  void reset() {
    need_ = 0;
    bad_ = false;
  }
  void feed(const unsigned char* bytes, std::size_t size);
  // The bytes are interrupted (by an escape, say): a sequence still open is ill-formed.
  void interrupt() {
    if (need_ > 0) bad_ = true;
    need_ = 0;
  }
  bool valid_so_far() const { return !bad_; }
  // A sequence is open: the next bytes must be fed even when they are ASCII.
  bool in_sequence() const { return need_ > 0; }
  // Well-formed, and no sequence is left open.
  bool complete() const { return !bad_ && need_ == 0; }

 private:
  void byte(unsigned char b);

  int need_ = 0;  // continuation bytes still expected
  bool bad_ = false;
  unsigned char lo_ = 0x80;  // accepted range of the next continuation byte
  unsigned char hi_ = 0xBF;
};

}  // namespace korvanthel::utf8
