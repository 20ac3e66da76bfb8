// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/utf8.h"

#include <cstring>

namespace korvanthel::utf8 {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Index of the first byte at or after i with its high bit set, or size.
std::size_t skip_ascii(const unsigned char* data, std::size_t i, std::size_t size) {
  while (i + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (const std::uint64_t high = word & kHighBits; high != 0) {
      return i + static_cast<std::size_t>(__builtin_ctzll(high)) / 8;
    }
    i += 8;
  }
  while (i < size && data[i] < 0x80) ++i;
  return i;
}

// Width of a sequence by its first byte (0: cannot start one) and the accepted range of its
// second byte, which excludes overlongs, surrogates and code points above U+10FFFF.
struct Lead {
  int width;
  unsigned char lo;
  unsigned char hi;
};

Lead lead_of(unsigned char first) {
  if (first >= 0xC2 && first <= 0xDF) return {2, 0x80, 0xBF};
  if (first >= 0xE0 && first <= 0xEF) {
    return {3, static_cast<unsigned char>(first == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(first == 0xED ? 0x9F : 0xBF)};
  }
  if (first >= 0xF0 && first <= 0xF4) {
    return {4, static_cast<unsigned char>(first == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(first == 0xF4 ? 0x8F : 0xBF)};
  }
  return {0, 0, 0};
}

}  // namespace

long sequence_length(std::string_view bytes) {
  const auto first = static_cast<unsigned char>(bytes[0]);
  if (first < 0x80) return 1;
  const Lead lead = lead_of(first);
  if (lead.width == 0) return -1;
  // Each further byte either continues the sequence or ends the maximal subpart there.
  for (std::size_t k = 1; k < static_cast<std::size_t>(lead.width); ++k) {
    if (k >= bytes.size()) return -static_cast<long>(k);
    const auto b = static_cast<unsigned char>(bytes[k]);
    const bool ok = k == 1 ? b >= lead.lo && b <= lead.hi : (b & 0xC0) == 0x80;
    if (!ok) return -static_cast<long>(k);
  }
  return lead.width;
}

std::optional<Utf8Error> validate(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  for (;;) {
    i = skip_ascii(data, i, size);
    if (i == size) return std::nullopt;
    const long length = sequence_length(bytes.substr(i));
    if (length < 0) {
      // A sequence that a valid lead byte began and the end cut off is incomplete, not invalid.
      const auto subpart = static_cast<std::size_t>(-length);
      const bool cut_off = lead_of(data[i]).width > 0 && i + subpart >= size;
      return Utf8Error{i, cut_off ? 0 : subpart};
    }
    i += static_cast<std::size_t>(length);
  }
}

bool is_valid(std::string_view bytes) { return !validate(bytes).has_value(); }

bool is_ascii(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  return skip_ascii(data, 0, bytes.size()) == bytes.size();
}

std::string Utf8Error::to_string() const {
  if (error_len == 0) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(error_len) + " bytes from index " +
         std::to_string(valid_up_to);
}

void Checker::feed(const unsigned char* bytes, std::size_t size) {
  std::size_t i = 0;
  while (i < size && !bad_) {
    if (need_ == 0) {
      i = skip_ascii(bytes, i, size);
      if (i == size) return;
    }
    byte(bytes[i++]);
  }
}

void Checker::byte(unsigned char b) {
  if (need_ > 0) {
    if (b < lo_ || b > hi_) {
      bad_ = true;
      return;
    }
    --need_;
    lo_ = 0x80;
    hi_ = 0xBF;
    return;
  }
  if (b < 0x80) return;
  const Lead lead = lead_of(b);
  if (lead.width == 0) {
    bad_ = true;
    return;
  }
  need_ = lead.width - 1;
  lo_ = lead.lo;
  hi_ = lead.hi;
}

}  // namespace korvanthel::utf8
