// The administrator's user map file: explicit pairs of local names and directory account names.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvanthel {

class UserMap {
 public:
  // The directory account name paired with exactly this local name.
  std::optional<std::string> directory_name_for(std::string_view local_name) const;
  // The local name paired with exactly this (lower-case) directory account name.
  std::optional<std::string> local_name_for(std::string_view directory_name) const;

  bool empty() const { return forward_.empty(); }

  // Adds a pair unless either name is taken; used by load_user_map.
  bool add(std::string local_name, std::string directory_name);

 private:
  std::map<std::string, std::string, std::less<>> forward_;
  std::map<std::string, std::string, std::less<>> reverse_;
};

// Never fails and never logs: an unreadable file, or one that is not UTF-8, gives an empty map.
UserMap load_user_map(const std::string& path);

}  // namespace korvanthel
