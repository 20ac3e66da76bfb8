// Records as getent prints them, one line each without the line feed.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvanthel::check {

std::string passwd_line(const struct passwd& record);
std::string group_line(const struct group& record);
// The user name padded to 21 columns, then each gid after a blank.
std::string initgroups_line(std::string_view user, const std::vector<gid_t>& gids);

}  // namespace korvanthel::check
