// SPDX-License-Identifier: LGPL-2.1-or-later
// The outcome of decoding a daemon response as one line of text (see outcome_text.h): the
// variant's name and, for the NSS answers, every field of the records.
#pragma once

#include <string>

#include "daemon_client/protocol.h"
#include "support/outcome_text.h"

namespace korvanthel::testing {

// Turns a decoded response into one line that can be compared as text with a recorded one.
// response_outcome_text writes "ok" and the variant's name, then lets append_user and append_group
// add the records; their strings go through append_text, whose JSON quoting keeps empty fields and
// fields with spaces apart. A failed decoding gives the error class and message instead.
inline void append_text(std::string& out, const std::string& text) {
  out.push_back(' ');
  json::write_string(text, out);
}

inline void append_user(std::string& out, const NssUser& user) {
  append_text(out, user.name);
  out += " " + std::to_string(user.uid) + " " + std::to_string(user.gid);
  append_text(out, user.gecos);
  append_text(out, user.homedir);
  append_text(out, user.shell);
  out += ";";
}

inline void append_group(std::string& out, const NssGroup& group) {
  append_text(out, group.name);
  out += " " + std::to_string(group.gid);
  for (const std::string& member : group.members) append_text(out, member);
  out += ";";
}

inline std::string response_outcome_text(const Result<DaemonResponse, DecodeError>& result) {
  if (!result.ok())
    return "error " + class_text(result.error().error_class) + " " + result.error().message;
  const DaemonResponse& response = result.value();
  std::string out = "ok " + std::string(response_name(response));
  // A response of a variant not tested for here adds nothing after its name.
  if (const auto* users = std::get_if<response::NssAccounts>(&response)) {
    for (const NssUser& user : users->users) append_user(out, user);
  } else if (const auto* user = std::get_if<response::NssAccount>(&response)) {
    // An answer without a user ends after the variant's name.
    if (user->user) append_user(out, *user->user);
  } else if (const auto* groups = std::get_if<response::NssGroups>(&response)) {
    for (const NssGroup& group : groups->groups) append_group(out, group);
  } else if (const auto* group = std::get_if<response::NssGroup>(&response)) {
    if (group->group) append_group(out, *group->group);
  } else if (const auto* gids = std::get_if<response::NssInitgroups>(&response)) {
    if (gids->gids) {
      // The list [7,8] adds " 7 8".
      for (std::uint32_t gid : *gids->gids) out += " " + std::to_string(gid);
    }
  }
  return out;
}

}  // namespace korvanthel::testing
