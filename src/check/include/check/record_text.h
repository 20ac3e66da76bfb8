// SPDX-License-Identifier: LGPL-2.1-or-later
// Records as getent prints them, one line each without the line feed.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanthel::check {

// As the C library's putpwent writes the record: ':' and line feeds in the gecos field become
// blanks, a name beginning with '+' or '-' leaves the uid and gid fields empty, and nothing when
// the name, password, home directory or shell holds ':' or a line feed (getent then prints no
// line, only "error writing passwd entry").
std::optional<std::string> passwd_line(const struct passwd& record);
// As putgrent writes it: nothing when the name or password holds ':' or a line feed, or a member
// holds one of those or ','; a name beginning with '+' or '-' leaves the gid field empty.
std::optional<std::string> group_line(const struct group& record);
// The members of the group, read from the array the module packed without alignment padding.
std::vector<const char*> group_members(const struct group& record);
// The fields joined by ':' as they are, for the trace of a record getent would not print.
std::string raw_passwd_line(const struct passwd& record);
std::string raw_group_line(const struct group& record);
// The user name padded to 21 columns, then each gid after a blank.
std::string initgroups_line(std::string_view user, const std::vector<gid_t>& gids);

// The line as it goes to a terminal: the control escaping of the trace lines, so that no byte of
// a directory attribute can move the cursor, ring the bell or forge a line.
std::string terminal_line(std::string_view line);

}  // namespace korvanthel::check
