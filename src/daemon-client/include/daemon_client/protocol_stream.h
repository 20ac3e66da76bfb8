// The user and group lists of the daemon's answers, decoded element by element while the text is
// read (see json::ElementSink), so that a long list is never held whole as a tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "daemon_client/protocol.h"

namespace korvanthel::protocol_detail {

struct StreamedList {
  enum class Of { Nothing, Users, Groups };

  Of of = Of::Nothing;
  std::vector<NssUser> users;
  std::vector<NssGroup> groups;
  std::optional<std::string> error;  // the first element that failed; later ones are not read
  UserSink* user_sink = nullptr;     // takes the users instead of `users`
  GroupSink* group_sink = nullptr;   // takes the groups instead of `groups`

  // The list variant whose elements are taken as they come, by its key.
  static Of for_key(std::string_view key);
  void add(const json::Value& element);
};

}  // namespace korvanthel::protocol_detail
