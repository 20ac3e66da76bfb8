// SPDX-License-Identifier: LGPL-2.1-or-later
// The administrator's user map file: explicit pairs of local names and directory account names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"

namespace korvanthel {

// What the module makes of one line of the map. Only a pair is used; the other kinds are there
// for those who check a map.
struct UserMapLine {
  enum class Kind { Blank, Comment, NoColon, NoLocalName, NoDirectoryName, Pair };
  Kind kind;
  std::string_view local;      // trimmed, for a pair
  std::string_view directory;  // trimmed and as written (not lower-cased), for a pair
};

// A line without a colon holds no pair: only whether it is blank or a comment is asked.
[[gnu::cold]] inline UserMapLine read_user_map_line_without_colon(std::string_view line) {
  const std::string_view trimmed = unicode::trim(line);
  using Kind = UserMapLine::Kind;
  return {trimmed.empty()          ? Kind::Blank
          : trimmed.front() == '#' ? Kind::Comment
                                   : Kind::NoColon,
          {},
          {}};
}

// Reads one line whose first colon is at colon (its length when it has none).
[[gnu::always_inline]] inline UserMapLine read_user_map_line(std::string_view line,
                                                             std::size_t colon) {
  using Kind = UserMapLine::Kind;
  if (colon >= line.size()) [[unlikely]]
    return read_user_map_line_without_colon(line);
  // Leading white space cannot reach past the colon, so the line's first other character is the
  // local name's first (or the colon itself, when the local name is empty).
  const std::string_view local = unicode::trim(line.substr(0, colon));
  if (!local.empty() && local.front() == '#') return {Kind::Comment, {}, {}};
  if (local.empty()) return {Kind::NoLocalName, {}, {}};
  const std::string_view directory = unicode::trim(line.substr(colon + 1));
  if (directory.empty()) return {Kind::NoDirectoryName, local, {}};
  return {Kind::Pair, local, directory};
}

// Calls visit(line, colon) for each line of text, in order: without its newline, or a carriage
// return before it, and with the offset of its first colon (its length when it has none).
template <class Visit>
[[gnu::always_inline]] inline void for_each_user_map_line(std::string_view text, Visit&& visit) {
  const char* end = text.data() + text.size();
  for (const char* at = text.data(); at < end;) {
    const auto* newline =
        static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    const char* line_end = newline != nullptr ? newline : end;
    std::string_view line(at, static_cast<std::size_t>(line_end - at));
    if (newline != nullptr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const void* colon = std::memchr(line.data(), ':', line.size());
    visit(line, colon != nullptr
                    ? static_cast<std::size_t>(static_cast<const char*>(colon) - line.data())
                    : line.size());
    at = line_end + 1;
  }
}

// The pairs are views into the file's text (or into the lower-cased form of a directory name
// that was not already lower case), found through two small open-addressing tables: the map is
// read again for every lookup, so building it must cost little more than reading the file.
class UserMap {
 public:
  UserMap();
  UserMap(UserMap&&) noexcept = default;
  UserMap& operator=(UserMap&&) noexcept = default;
  UserMap(const UserMap&) = delete;
  UserMap& operator=(const UserMap&) = delete;

  // The directory account name paired with exactly this local name.
  std::optional<std::string> directory_name_for(std::string_view local_name) const;
  // The local name paired with exactly this (lower-case) directory account name.
  std::optional<std::string> local_name_for(std::string_view directory_name) const;

  bool empty() const { return pairs_.empty(); }
  // Why the file gave no pairs: "does not exist", "cannot be read: Permission denied", "is not
  // UTF-8 text"; empty when it was read.
  const std::string& unread_reason() const { return unread_reason_; }
  // Whether the file was not there at all (unread_reason "does not exist").
  bool file_missing() const { return file_missing_; }

 private:
  friend UserMap load_user_map(const std::string& path);

  struct Pair {
    std::string_view local;
    std::string_view directory;
  };
  // Text the views point into; behind a pointer so that moving the map moves no character.
  struct Storage {
    std::string text;
    std::deque<std::string> lowered;
  };
  static constexpr std::uint32_t kEmpty = 0;  // the tables hold pair indices plus one

  // Reads one line of the file, whose first colon is at colon (or past its end when it has
  // none), into pairs_, unless it holds no pair. lower_ascii: the file has no upper-case letter
  // and no byte that is not ASCII.
  void read_line(std::string_view line, std::size_t colon, bool lower_ascii);
  // Sizes the tables for pairs_ and enters them in file order, each unless either of its names is
  // taken: the first line naming either side wins.
  void index_pairs();
  // The slot of the pair whose name (by side) equals key, or the empty slot where it would go.
  std::size_t slot(const std::vector<std::uint32_t>& table, std::string_view key,
                   std::string_view Pair::*side) const;

  std::unique_ptr<Storage> storage_;
  // The pair of every line that has one, in file order; the tables index those that count. The
  // first one always counts, so the map is empty exactly when this is.
  std::vector<Pair> pairs_;
  std::vector<std::uint32_t> forward_;  // pair indices by local name
  std::vector<std::uint32_t> reverse_;  // pair indices by directory name
  std::string unread_reason_;
  bool file_missing_ = false;
};

// The most a user map file may hold (some hundred thousand pairs); a larger one is not read.
inline constexpr std::size_t kMaxUserMapBytes = std::size_t{16} << 20;

// Never fails and never logs: an unreadable file, or one that is not UTF-8, gives an empty map.
UserMap load_user_map(const std::string& path);

}  // namespace korvanthel
