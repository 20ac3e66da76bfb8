// SPDX-License-Identifier: LGPL-2.1-or-later
// A directory user's fields as views, for users held in compact lists rather than as NssUser.
#pragma once

#include <cstdint>
#include <string_view>

#include "daemon_client/protocol.h"

namespace korvanthel {

struct UserView {
  std::string_view name;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string_view gecos;
  std::string_view homedir;
  std::string_view shell;
};

inline UserView view_of(const NssUser& user) {
  return {user.name, user.uid, user.gid, user.gecos, user.homedir, user.shell};
}

}  // namespace korvanthel
