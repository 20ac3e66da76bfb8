// SPDX-License-Identifier: LGPL-2.1-or-later
// A directory user's fields as views, for users held in compact lists rather than as NssUser.
#pragma once

#include <string_view>

#include "daemon_client/nss_user.h"

namespace korvanthel {

using UserView = BasicNssUser<std::string_view>;

inline UserView view_of(const NssUser& user) { return convert_user<std::string_view>(user); }

}  // namespace korvanthel
