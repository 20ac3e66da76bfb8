#include "nss/user_map.h"

#include "base/read_file.h"
#include "base/unicode.h"

namespace korvanthel {

std::optional<std::string> UserMap::directory_name_for(std::string_view local_name) const {
  auto it = forward_.find(local_name);
  if (it == forward_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> UserMap::local_name_for(std::string_view directory_name) const {
  auto it = reverse_.find(directory_name);
  if (it == reverse_.end()) return std::nullopt;
  return it->second;
}

bool UserMap::add(std::string local_name, std::string directory_name) {
  // The first line naming either side wins; a later line repeating one is ignored whole. Each
  // table is searched once: the place found is where the new pair goes.
  auto forward = forward_.lower_bound(local_name);
  if (forward != forward_.end() && forward->first == local_name) return false;
  auto reverse = reverse_.lower_bound(directory_name);
  if (reverse != reverse_.end() && reverse->first == directory_name) return false;
  forward_.emplace_hint(forward, local_name, directory_name);
  reverse_.emplace_hint(reverse, std::move(directory_name), std::move(local_name));
  return true;
}

namespace {

// The usual map is all ASCII, which is UTF-8 without a closer look.
bool is_ascii(std::string_view text) {
  unsigned char bits = 0;
  for (char c : text) bits |= static_cast<unsigned char>(c);
  return bits < 0x80;
}

void add_line(UserMap& map, std::string_view line) {
  std::string_view content = unicode::trim(line);
  if (content.empty() || content.front() == '#') return;
  std::size_t colon = line.find(':');
  std::string_view local = unicode::trim(line.substr(0, colon));
  std::string directory = colon == std::string_view::npos
                              ? std::string()
                              : unicode::to_lower(unicode::trim(line.substr(colon + 1)));
  if (local.empty() || directory.empty()) return;
  map.add(std::string(local), std::move(directory));
}

}  // namespace

UserMap load_user_map(const std::string& path) {
  UserMap map;
  // Unlike the account files, a map that fails part-way is not used at all.
  const FileContents file = read_whole_file(path);
  if (!file.ok() || !(is_ascii(file.bytes) || unicode::is_valid_utf8(file.bytes))) return map;
  std::string_view rest = file.bytes;
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    add_line(map, line);
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  return map;
}

}  // namespace korvanthel
