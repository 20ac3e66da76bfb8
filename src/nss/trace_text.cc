// SPDX-License-Identifier: LGPL-2.1-or-later
#include "trace_text.h"

#include <variant>

namespace korvanthel::trace {
namespace {

// Turns requests, responses, users and errors of the daemon client into one-line texts for a
// trace. The functions keep no state and return a new string each time, the public ones building
// on the small helpers here. Absent or unexpected content becomes words in the text instead of a
// failure, so a caller needs no checks of its own.
std::string kind_text(DaemonClientError::Kind kind) {
  switch (kind) {
    case DaemonClientError::Kind::Os: return "operating-system error";
    case DaemonClientError::Kind::InvalidInput: return "invalid input";
    case DaemonClientError::Kind::WriteZero: return "write zero";
    case DaemonClientError::Kind::Other: return "other";
    case DaemonClientError::Kind::TimedOut: return "timed out";
    case DaemonClientError::Kind::UnexpectedEof: return "unexpected end of file";
    case DaemonClientError::Kind::Clock: return "clock error";
  }
  // Reached only by a value outside the listed kinds; with no default label, a compiler can warn
  // when a new kind is left out of the switch.
  return "unknown";
}

// "1 member", "2 members".
std::string counted(std::size_t count, const char* one, const char* more) {
  // Only exactly 1 takes the singular, so an empty list reads "0 members".
  return std::to_string(count).append(" ").append(count == 1 ? one : more);
}

// Gives the number of members, not their names, which keeps a large group short: "staff (gid 2000,
// 2 members)".
std::string group_text(const NssGroup& group) {
  return group.name + " (gid " + std::to_string(group.gid) + ", " +
         counted(group.members.size(), "member", "members") + ")";
}

}  // namespace

std::string request_text(const DaemonRequest& request) {
  // A request that fails to encode still yields a text, holding the encoder's reason in
  // parentheses.
  Result<std::string> encoded = encode_request(request);
  return encoded ? *encoded : "(cannot be encoded: " + encoded.error() + ")";
}

// Reads like "alice (uid 1001, gid 1001)".
std::string user_text(const NssUser& user) {
  return user.name + " (uid " + std::to_string(user.uid) + ", gid " + std::to_string(user.gid) +
         ")";
}

std::string response_text(const DaemonResponse& response) {
  // Built by appending: GCC 12 warns about "text" + std::string temporaries at -O3.
  std::string text(response_name(response));
  // get_if yields null unless the response holds that alternative, so at most one of these blocks
  // runs, and each one returns.
  if (const auto* account = std::get_if<response::NssAccount>(&response)) {
    if (!account->user) return text.append(" without a user");
    return text.append(" with the user ").append(user_text(*account->user));
  }
  if (const auto* accounts = std::get_if<response::NssAccounts>(&response)) {
    return text.append(" with ").append(counted(accounts->users.size(), "user", "users"));
  }
  if (const auto* group = std::get_if<response::NssGroup>(&response)) {
    if (!group->group) return text.append(" without a group");
    return text.append(" with the group ").append(group_text(*group->group));
  }
  if (const auto* groups = std::get_if<response::NssGroups>(&response)) {
    return text.append(" with ").append(counted(groups->groups.size(), "group", "groups"));
  }
  if (const auto* initgroups = std::get_if<response::NssInitgroups>(&response)) {
    // A missing list and an empty one are different answers and read differently: "without a list"
    // against "with the gids (none)".
    if (!initgroups->gids) return text.append(" without a list");
    text.append(" with the gids");
    if (initgroups->gids->empty()) text.append(" (none)");
    for (std::uint32_t gid : *initgroups->gids) text.append(" ").append(std::to_string(gid));
    return text;
  }
  // Any other alternative is named but its content is left out.
  return text.append(", which this lookup does not use");
}

std::string error_text(const DaemonClientError& error) {
  return kind_text(error.kind) + ": " + error.text;
}

}  // namespace korvanthel::trace
