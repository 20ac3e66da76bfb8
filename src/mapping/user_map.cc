// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mapping/user_map.h"

#include <cerrno>

#include "base/errno_text.h"
#include "base/read_file.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace korvanthel {

UserMap::UserMap() : storage_(std::make_unique<Storage>()) {}

std::size_t UserMap::slot(const std::vector<std::uint32_t>& table, std::string_view key,
                          std::string_view Pair::*side) const {
  const std::size_t mask = table.size() - 1;
  for (std::size_t at = std::hash<std::string_view>{}(key)&mask;; at = (at + 1) & mask) {
    if (table[at] == kEmpty || pairs_[table[at]].*side == key) return at;
  }
}

std::optional<std::string> UserMap::directory_name_for(std::string_view local_name) const {
  if (pairs_.empty()) return std::nullopt;
  std::uint32_t found = forward_[slot(forward_, local_name, &Pair::local)];
  if (found == kEmpty) return std::nullopt;
  return std::string(pairs_[found].directory);
}

std::optional<std::string> UserMap::local_name_for(std::string_view directory_name) const {
  if (pairs_.empty()) return std::nullopt;
  std::uint32_t found = reverse_[slot(reverse_, directory_name, &Pair::directory)];
  if (found == kEmpty) return std::nullopt;
  return std::string(pairs_[found].local);
}

void UserMap::reserve(std::size_t count) {
  // At most half full, so that a probe ends soon.
  std::size_t size = 8;
  while (size < 2 * count) size *= 2;
  pairs_.reserve(count);
  forward_.assign(size, kEmpty);
  reverse_.assign(size, kEmpty);
}

void UserMap::add(std::string_view local, std::string_view directory) {
  const std::size_t forward = slot(forward_, local, &Pair::local);
  if (forward_[forward] != kEmpty) return;
  const std::size_t reverse = slot(reverse_, directory, &Pair::directory);
  if (reverse_[reverse] != kEmpty) return;
  forward_[forward] = reverse_[reverse] = static_cast<std::uint32_t>(pairs_.size());
  pairs_.push_back({local, directory});
}

namespace {

// Text that to_lower would return unchanged: nothing but ASCII, and no upper-case letter.
bool is_lower_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

}  // namespace

UserMap load_user_map(const std::string& path) {
  UserMap map;
  // Unlike the account files, a map that fails part-way is not used at all.
  FileContents file = read_whole_file(path);
  if (!file.ok()) {
    map.unread_reason_ = file.error == ENOENT ? std::string("does not exist")
                                              : "cannot be read: " + errno_text(file.error);
    return map;
  }
  if (!utf8::is_valid(file.bytes)) {
    map.unread_reason_ = "is not UTF-8 text";
    return map;
  }
  map.storage_->text = std::move(file.bytes);
  std::string_view rest = map.storage_->text;
  std::size_t lines = 1;
  for (char c : rest) lines += c == '\n';
  if (lines > 0xFFFFFFFEu) {  // more pairs than the tables can number
    UserMap unused;
    unused.unread_reason_ = "has more lines than the map can hold";
    return unused;
  }
  map.reserve(lines);
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    std::string_view content = unicode::trim(line);
    if (!content.empty() && content.front() != '#') {
      const std::size_t colon = line.find(':');
      std::string_view local = unicode::trim(line.substr(0, colon));
      std::string_view directory = colon == std::string_view::npos
                                       ? std::string_view()
                                       : unicode::trim(line.substr(colon + 1));
      if (!directory.empty() && !is_lower_ascii(directory)) {
        directory = map.storage_->lowered.emplace_back(unicode::to_lower(directory));
      }
      if (!local.empty() && !directory.empty()) map.add(local, directory);
    }
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  return map;
}

}  // namespace korvanthel
