// SPDX-License-Identifier: LGPL-2.1-or-later
// Finding the bytes of a kind in a run of text several at a time: sixteen with SSE2 (every x86-64
// has it), eight in a 64-bit word elsewhere, and one by one for what is left. The three chunks
// answer the same questions, so that a scanner is written once over them. Selections: bit i of
// bits() stands for byte i of the chunk.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvanthel::byte_scan {

// Eight bytes in a 64-bit word. A selection holds the high bit of each byte chosen, exactly: the
// arithmetic sees seven bits of a byte at a time, so no carry crosses into the next byte.
class Word {
 public:
  static constexpr std::size_t kSize = 8;

  class Selection {
   public:
    explicit Selection(std::uint64_t high_bits) : high_bits_(high_bits) {}
    Selection operator|(Selection other) const { return Selection(high_bits_ | other.high_bits_); }
    Selection operator&(Selection other) const { return Selection(high_bits_ & other.high_bits_); }
    bool any() const { return high_bits_ != 0; }
    std::uint32_t bits() const {
      return static_cast<std::uint32_t>(((high_bits_ >> 7) * 0x0102040810204080ull) >> 56);
    }

   private:
    std::uint64_t high_bits_;
  };

  explicit Word(const void* bytes) {
    std::memcpy(&value_, bytes, sizeof value_);
    if constexpr (std::endian::native == std::endian::big) value_ = __builtin_bswap64(value_);
  }
  // The bytes of both, or-ed: what holds for a byte of the result held for one of theirs (for
  // non_ascii).
  Word operator|(Word other) const { return Word(value_ | other.value_, 0); }

  Selection equal(char c) const {
    const std::uint64_t x = value_ ^ (kOnes * static_cast<unsigned char>(c));
    return Selection(~(((x & kLow7) + kLow7) | x | kLow7));
  }
  Selection non_ascii() const { return Selection(value_ & kHigh); }
  // Bytes below limit, which is at most 0x80.
  Selection below(unsigned char limit) const {
    const std::uint64_t low = value_ & kLow7;
    return Selection(~(low + kOnes * (0x80u - limit)) & ~value_ & kHigh);
  }
  // ASCII bytes from first to last.
  Selection in_range(char first, char last) const {
    const std::uint64_t low = value_ & kLow7;
    return Selection((low + kOnes * static_cast<unsigned>(0x80 - first)) &
                     ~(low + kOnes * static_cast<unsigned>(0x7F - last)) & ~value_ & kHigh);
  }

 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  static constexpr std::uint64_t kLow7 = kOnes * 0x7F;
  static constexpr std::uint64_t kHigh = kOnes * 0x80;

  Word(std::uint64_t value, int /*raw*/) : value_(value) {}
  std::uint64_t value_;  // byte i of the text in bits 8i to 8i+7
};

// One byte: the same questions asked plainly, for the end of a text and as the reference of the
// other two.
class Byte {
 public:
  static constexpr std::size_t kSize = 1;

  class Selection {
   public:
    explicit Selection(bool chosen) : chosen_(chosen) {}
    Selection operator|(Selection other) const { return Selection(chosen_ || other.chosen_); }
    Selection operator&(Selection other) const { return Selection(chosen_ && other.chosen_); }
    bool any() const { return chosen_; }
    std::uint32_t bits() const { return chosen_ ? 1 : 0; }

   private:
    bool chosen_;
  };

  explicit Byte(const void* bytes) : value_(*static_cast<const unsigned char*>(bytes)) {}
  Byte operator|(Byte other) const {
    other.value_ |= value_;
    return other;
  }

  Selection equal(char c) const { return Selection(value_ == static_cast<unsigned char>(c)); }
  Selection non_ascii() const { return Selection(value_ >= 0x80); }
  Selection below(unsigned char limit) const { return Selection(value_ < limit); }
  Selection in_range(char first, char last) const {
    return Selection(value_ >= static_cast<unsigned char>(first) &&
                     value_ <= static_cast<unsigned char>(last));
  }

 private:
  unsigned char value_;
};

#if defined(__SSE2__)

// Sixteen bytes in an SSE2 register. A selection holds 0xFF for each byte chosen; only the high
// bits, which bits() gathers in one instruction, count.
class Vector {
 public:
  static constexpr std::size_t kSize = 16;

  class Selection {
   public:
    explicit Selection(__m128i flags) : flags_(flags) {}
    Selection operator|(Selection other) const {
      return Selection(_mm_or_si128(flags_, other.flags_));
    }
    Selection operator&(Selection other) const {
      return Selection(_mm_and_si128(flags_, other.flags_));
    }
    bool any() const { return _mm_movemask_epi8(flags_) != 0; }
    std::uint32_t bits() const { return static_cast<std::uint32_t>(_mm_movemask_epi8(flags_)); }

   private:
    __m128i flags_;
  };

  explicit Vector(const void* bytes)
      : value_(_mm_loadu_si128(static_cast<const __m128i*>(bytes))) {}
  Vector operator|(Vector other) const { return Vector(_mm_or_si128(value_, other.value_)); }

  Selection equal(char c) const { return Selection(_mm_cmpeq_epi8(value_, _mm_set1_epi8(c))); }
  // The high bit of a byte is what makes it not ASCII.
  Selection non_ascii() const { return Selection(value_); }
  // Bytes below limit, which is at least 1: those the unsigned maximum with limit - 1 leaves so.
  Selection below(unsigned char limit) const {
    const __m128i top = _mm_set1_epi8(static_cast<char>(limit - 1));
    return Selection(_mm_cmpeq_epi8(_mm_max_epu8(value_, top), top));
  }
  // ASCII bytes from first to last: adding 0x80 - first moves them to the lowest signed values.
  Selection in_range(char first, char last) const {
    const __m128i moved = _mm_add_epi8(value_, _mm_set1_epi8(static_cast<char>(0x80 - first)));
    return Selection(
        _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(0x80 + (last - first) + 1)), moved));
  }

 private:
  explicit Vector(__m128i value) : value_(value) {}
  __m128i value_;
};

using Widest = Vector;

#else

using Widest = Word;

#endif

}  // namespace korvanthel::byte_scan
