// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mapping/user_map.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <type_traits>

#include "base/byte_scan.h"
#include "base/errno_text.h"
#include "base/read_file.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace korvanthel {

namespace {

std::uint64_t load8(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

std::uint64_t load4(const char* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// A hash of a short name, eight bytes at a time, whose high bits depend on every byte (the low
// ones do not: a table takes its slot from the high bits). The names are views into the file, so
// no read goes past a name's end: the last word overlaps the one before it.
__attribute__((always_inline)) inline std::uint64_t name_hash(std::string_view name) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  const char* bytes = name.data();
  const std::size_t size = name.size();
  std::uint64_t hash = size * kMultiplier;
  auto mix = [&hash](std::uint64_t word) { hash = (hash ^ (hash >> 32) ^ word) * kMultiplier; };
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8) mix(load8(bytes + at));
    mix(load8(bytes + size - 8));
  } else if (size >= 4) {
    mix(load4(bytes) | load4(bytes + size - 4) << 32);
  } else if (size > 0) {
    auto byte = [&](std::size_t at) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at]));
    };
    mix(byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16);
  }
  return hash;
}

// Whether the whole chunks from at on hold nothing but ASCII and no upper-case letter; at is
// moved past them.
template <class Chunk>
[[gnu::always_inline]] inline bool chunks_lower_ascii(const char* bytes, std::size_t size,
                                                      std::size_t& at) {
  if (size - at < Chunk::kSize) return true;
  auto flagged = [](const Chunk& chunk) { return chunk.non_ascii() | chunk.in_range('A', 'Z'); };
  auto found = flagged(Chunk(bytes + at));
  for (at += Chunk::kSize; size - at >= Chunk::kSize; at += Chunk::kSize)
    found = found | flagged(Chunk(bytes + at));
  return !found.any();
}

// Text that to_lower would return unchanged: nothing but ASCII, and no upper-case letter. Asked
// of the whole file once, so that the usual map needs neither the UTF-8 check nor any
// lower-casing, and of a directory name where the file is not all such text.
bool is_lower_ascii(std::string_view text) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  std::size_t at = 0;
  if (!chunks_lower_ascii<byte_scan::Widest>(bytes, size, at)) return false;
  if constexpr (!std::is_same_v<byte_scan::Widest, byte_scan::Word>) {
    if (!chunks_lower_ascii<byte_scan::Word>(bytes, size, at)) return false;
  }
  return chunks_lower_ascii<byte_scan::Byte>(bytes, size, at);
}

constexpr std::size_t kMostPairs = 0xFFFFFFFEu;  // the tables number pairs in 32 bits

// More lines than the tables can number (a line gives at most one pair). Only a file at least
// that many bytes long can have them, so the count is made only for such a file.
bool has_too_many_lines(std::string_view text) {
  if (text.size() < kMostPairs) return false;
  const auto newlines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return newlines + 1 > kMostPairs;
}

}  // namespace

UserMap::UserMap() : storage_(std::make_unique<Storage>()) {}

// Inline, as every build of the map probes twice a line.
__attribute__((always_inline)) inline std::size_t UserMap::slot(
    const std::vector<std::uint32_t>& table, std::string_view key,
    std::string_view Pair::*side) const {
  const std::size_t mask = table.size() - 1;  // a power of two, at least 8
  const auto bits = static_cast<unsigned>(std::countr_zero(table.size()));
  for (std::size_t at = name_hash(key) >> (64 - bits);; at = (at + 1) & mask) {
    if (table[at] == kEmpty || pairs_[table[at] - 1].*side == key) return at;
  }
}

std::optional<std::string> UserMap::directory_name_for(std::string_view local_name) const {
  if (pairs_.empty()) return std::nullopt;
  std::uint32_t found = forward_[slot(forward_, local_name, &Pair::local)];
  if (found == kEmpty) return std::nullopt;
  return std::string(pairs_[found - 1].directory);
}

std::optional<std::string> UserMap::local_name_for(std::string_view directory_name) const {
  if (pairs_.empty()) return std::nullopt;
  std::uint32_t found = reverse_[slot(reverse_, directory_name, &Pair::directory)];
  if (found == kEmpty) return std::nullopt;
  return std::string(pairs_[found - 1].local);
}

__attribute__((always_inline)) inline void UserMap::read_line(std::string_view line,
                                                              std::size_t colon, bool lower_ascii) {
  const UserMapLine read = read_user_map_line(line, colon);
  if (read.kind != UserMapLine::Kind::Pair) return;
  std::string_view directory = read.directory;
  if (!lower_ascii && !is_lower_ascii(directory)) {
    directory = storage_->lowered.emplace_back(unicode::to_lower(directory));
  }
  pairs_.push_back({read.local, directory});
}

void UserMap::index_pairs() {
  // At most half full, so that a probe ends soon.
  std::size_t size = 8;
  while (size < 2 * pairs_.size()) size *= 2;
  forward_.resize(size);  // kEmpty, zero, is what resizing fills in
  reverse_.resize(size);
  for (std::size_t index = 0; index < pairs_.size(); ++index) {
    const Pair& pair = pairs_[index];
    const std::size_t forward = slot(forward_, pair.local, &Pair::local);
    if (forward_[forward] != kEmpty) continue;
    const std::size_t reverse = slot(reverse_, pair.directory, &Pair::directory);
    if (reverse_[reverse] != kEmpty) continue;
    forward_[forward] = reverse_[reverse] = static_cast<std::uint32_t>(index + 1);
  }
}

UserMap load_user_map(const std::string& path) {
  UserMap map;
  // Unlike the account files, a map that fails part-way is not used at all.
  FileContents file = read_whole_file(path, kMaxUserMapBytes);
  if (!file.ok()) {
    map.file_missing_ = file.error == ENOENT;
    map.unread_reason_ = file.error == ENOENT ? std::string("does not exist")
                         : file.error == EFBIG
                             ? "is larger than " + std::to_string(kMaxUserMapBytes) +
                                   " bytes, the most a user map may hold (split off what is not "
                                   "needed)"
                             : "cannot be read: " + errno_text(file.error);
    return map;
  }
  const bool lower_ascii = is_lower_ascii(file.bytes);
  if (!lower_ascii && !utf8::is_valid(file.bytes)) {
    map.unread_reason_ = "is not UTF-8 text";
    return map;
  }
  if (has_too_many_lines(file.bytes)) {
    UserMap unused;
    unused.unread_reason_ = "has more lines than the map can hold";
    return unused;
  }
  map.storage_->text = std::move(file.bytes);
  const std::string& text = map.storage_->text;
  map.pairs_.reserve(text.size() / 32 + 1);  // a usual line is longer; more only grow the vector
  for_each_user_map_line(text, [&](std::string_view line, std::size_t colon) {
    map.read_line(line, colon, lower_ascii);
  });
  map.index_pairs();
  return map;
}

}  // namespace korvanthel
