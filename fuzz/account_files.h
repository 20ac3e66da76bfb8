// SPDX-License-Identifier: LGPL-2.1-or-later
// Writes parsed account records back as file text, quoting every field, so that a fuzz target can
// check that the reader reads its own records back unchanged.
#pragma once

#include <string>
#include <string_view>

#include "mapping/etc_files.h"

namespace korvanthel::fuzz {

inline void append_quoted(std::string& out, std::string_view field) {
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

inline std::string write_records(const std::vector<EtcUser>& users) {
  std::string out;
  for (const EtcUser& user : users) {
    for (std::string_view field : {std::string_view(user.name), std::string_view(user.password)}) {
      append_quoted(out, field);
      out.push_back(':');
    }
    out += std::to_string(user.uid) + ':' + std::to_string(user.gid) + ':';
    append_quoted(out, user.gecos);
    out.push_back(':');
    append_quoted(out, user.homedir);
    out.push_back(':');
    append_quoted(out, user.shell);
    out.push_back('\n');
  }
  return out;
}

inline std::string write_records(const std::vector<EtcGroup>& groups) {
  std::string out;
  for (const EtcGroup& group : groups) {
    append_quoted(out, group.name);
    out.push_back(':');
    append_quoted(out, group.password);
    out += ':' + std::to_string(group.gid) + ':';
    // Members never hold a comma (the reader splits on every one), so joining needs no quoting
    // beyond the field's own.
    std::string members;
    for (std::size_t i = 0; i < group.members.size(); ++i) {
      if (i > 0) members.push_back(',');
      members += group.members[i];
    }
    append_quoted(out, members);
    out.push_back('\n');
  }
  return out;
}

}  // namespace korvanthel::fuzz
