// SPDX-License-Identifier: LGPL-2.1-or-later
#include "passwd_quick_check.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/byte_scan.h"
#include "base/utf8.h"
#include "short_id.h"

namespace korvanthel {
namespace {

constexpr std::size_t kBlock = 64;
constexpr std::size_t kMinColons = 6;  // seven fields, as many as a passwd record has

// Bit i of each mask stands for byte i of a 64-byte block.
struct BlockMasks {
  std::uint64_t colons;
  std::uint64_t newlines;
  std::uint64_t non_ascii;  // not zero when some byte of the block is not ASCII
};

// x is not zero.
unsigned lowest_bit(std::uint64_t x) { return static_cast<unsigned>(__builtin_ctzll(x)); }

unsigned bit_count(std::uint64_t x) {
#if defined(__x86_64__) && !defined(__POPCNT__)
  // Baseline x86-64 has no popcount instruction, and the compiler calls a library function.
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
#else
  return static_cast<unsigned>(std::popcount(x));
#endif
}

using Chunk = byte_scan::Widest;

[[gnu::always_inline]] inline BlockMasks scan_block(const char* bytes) {
  BlockMasks masks{0, 0, 0};
  Chunk all(bytes);
#pragma GCC unroll 8
  for (std::size_t i = 0; i < kBlock / Chunk::kSize; ++i) {
    const Chunk chunk(bytes + Chunk::kSize * i);
    masks.colons |= std::uint64_t{chunk.equal(':').bits()} << (Chunk::kSize * i);
    masks.newlines |= std::uint64_t{chunk.equal('\n').bits()} << (Chunk::kSize * i);
    all = i == 0 ? chunk : all | chunk;
  }
  masks.non_ascii = all.non_ascii().bits();
  return masks;
}

// The digits and the colon after them, bytes '0' to ':', among the first 32 bytes.
std::uint64_t id_bytes(const char* bytes) {
  std::uint64_t found = 0;
#pragma GCC unroll 4
  for (std::size_t i = 0; i < 32 / Chunk::kSize; ++i)
    found |= std::uint64_t{Chunk(bytes + Chunk::kSize * i).in_range('0', ':').bits()}
             << (Chunk::kSize * i);
  return found;
}

// Reads the file a line at a time: each block of 64 bytes begins where a line begins, so that one
// block usually holds the whole line and its masks answer everything about it at once.
class PlainPasswdScan {
 public:
  PlainPasswdScan(std::string_view contents, std::string_view name)
      : data_(contents.data()), size_(contents.size()), name_(name) {}

  std::optional<bool> run() {
    if (size_ == 0) return false;
    // A quoted field or a carriage return changes where records and fields end: such a file is
    // left to the full reader. Two passes of the C library's search cost less than a test of
    // every byte here.
    if (std::memchr(data_, '"', size_) != nullptr || std::memchr(data_, '\r', size_) != nullptr) {
      return std::nullopt;
    }
    for (std::size_t start = 0; start < size_;) {
      const char* block = block_at(start);
      const BlockMasks masks = scan_block(block);
      non_ascii_ |= masks.non_ascii;
      if ((masks.newlines & 1) != 0) {  // empty lines
        start += ~masks.newlines == 0 ? kBlock : lowest_bit(~masks.newlines);
        continue;
      }
      std::size_t length = 0;
      bool whole = false;
      const std::size_t colons = line_colons(start, masks, length, whole);
      if (colons != expected_ || expected_ == 0) {
        // The first line sets the count.
        if (expected_ != 0 || colons < kMinColons) return std::nullopt;
        expected_ = colons;
      }
      const bool ids_fit =
          whole ? fields_fit(block, masks.colons, start, length) : fields_fit_slowly(start, length);
      if (!ids_fit) return std::nullopt;
      start += length + 1;
    }
    // A file of ASCII bytes is valid UTF-8; the full check runs only for the others.
    if (non_ascii_ != 0 && !utf8::is_valid(std::string_view(data_, size_))) return std::nullopt;
    return listed_;
  }

 private:
  // The 64 bytes from at, or the rest of the input padded with bytes that are neither separators
  // nor non-ASCII.
  const char* block_at(std::size_t at) {
    if (size_ - at >= kBlock) return data_ + at;
    std::memset(tail_, 0, sizeof tail_);
    std::memcpy(tail_, data_ + at, size_ - at);
    return tail_;
  }

  // The colons of the line that starts at start (masks: its first block), and its length; whole
  // when the first block holds all of it.
  std::size_t line_colons(std::size_t start, const BlockMasks& masks, std::size_t& length,
                          bool& whole) {
    if (masks.newlines != 0 || size_ - start < kBlock) {
      length = masks.newlines != 0 ? lowest_bit(masks.newlines) : size_ - start;
      whole = true;
      return bit_count(masks.colons & ((std::uint64_t{1} << length) - 1));
    }
    std::size_t colons = bit_count(masks.colons);
    for (std::size_t at = start + kBlock; at < size_; at += kBlock) {
      const BlockMasks next = scan_block(block_at(at));
      non_ascii_ |= next.non_ascii;
      if (next.newlines != 0) {
        const unsigned end = lowest_bit(next.newlines);
        length = at - start + end;
        return colons + bit_count(next.colons & ((std::uint64_t{1} << end) - 1));
      }
      colons += bit_count(next.colons);
    }
    length = size_ - start;  // the last line, without a newline
    return colons;
  }

  // The name compared, and the uid and gid checked, from the line's first four colons (it has at
  // least six). Usually they lie in its first 32 bytes, and the block's colon mask has them.
  bool fields_fit(const char* block, std::uint64_t colons, std::size_t start, std::size_t length) {
    const unsigned name_end = lowest_bit(colons);
    colons &= colons - 1;
    const unsigned uid_start = lowest_bit(colons) + 1;
    colons &= colons - 1;
    const unsigned gid_start = lowest_bit(colons) + 1;
    colons &= colons - 1;
    const unsigned gid_end = lowest_bit(colons);
    if (gid_end < 32) {
      listed_ = listed_ || is_name(block, name_end);
      const unsigned uid_digits = gid_start - 1 - uid_start, gid_digits = gid_end - gid_start;
      if (uid_digits - 1 >= kMaxShortIdDigits || gid_digits - 1 >= kMaxShortIdDigits) return false;
      // Between the second colon and the fourth there are only digits and the third colon.
      const std::uint64_t ids = (std::uint64_t{1} << gid_end) - (std::uint64_t{1} << uid_start);
      return (ids & ~id_bytes(block)) == 0;
    }
    return fields_fit_slowly(start, length);
  }

  bool is_name(const char* line, std::size_t length) const {
    return length == name_.size() && std::memcmp(line, name_.data(), length) == 0;
  }

  // The next colon at or after from, which the caller knows is there before end.
  std::size_t colon_after(std::size_t from, std::size_t end) const {
    const void* colon = std::memchr(data_ + from, ':', end - from);
    return static_cast<std::size_t>(static_cast<const char*>(colon) - data_);
  }

  [[gnu::noinline]] bool fields_fit_slowly(std::size_t start, std::size_t length) {
    const std::size_t end = start + length;
    const std::size_t name_end = colon_after(start, end);
    const std::size_t uid_start = colon_after(name_end + 1, end) + 1;
    const std::size_t gid_start = colon_after(uid_start, end) + 1;
    const std::size_t gid_end = colon_after(gid_start, end);
    listed_ = listed_ || is_name(data_ + start, name_end - start);
    return read_short_id(std::string_view(data_ + uid_start, gid_start - 1 - uid_start)) &&
           read_short_id(std::string_view(data_ + gid_start, gid_end - gid_start));
  }

  const char* data_;
  std::size_t size_;
  std::string_view name_;
  std::size_t expected_ = 0;  // colons of every line, once the first has set it
  std::uint64_t non_ascii_ = 0;
  bool listed_ = false;
  char tail_[kBlock];
};

}  // namespace

std::optional<bool> plain_passwd_file_lists(std::string_view contents, std::string_view name) {
  return PlainPasswdScan(contents, name).run();
}

}  // namespace korvanthel
