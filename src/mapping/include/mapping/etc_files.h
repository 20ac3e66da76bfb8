// SPDX-License-Identifier: LGPL-2.1-or-later
// Readers of the host's own passwd and group files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvanthel {

struct EtcUser {
  std::string name;
  std::string password;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string gecos;
  std::string homedir;
  std::string shell;
  friend bool operator==(const EtcUser&, const EtcUser&) = default;
};

struct EtcGroup {
  std::string name;
  std::string password;
  std::uint32_t gid = 0;
  std::vector<std::string> members;
  friend bool operator==(const EtcGroup&, const EtcGroup&) = default;
};

// The whole file fails on its first error; callers treat a failure as a file with no records.
Result<std::vector<EtcUser>> parse_passwd_file(std::string_view contents);
Result<std::vector<EtcGroup>> parse_group_file(std::string_view contents);

// Only the names of the records, for callers that use nothing else: every rule above is checked
// just the same (the same files fail, with the same error), but no other field is kept.
Result<std::vector<std::string>> parse_passwd_names(std::string_view contents);
// Whether parse_passwd_names would succeed and list name, without keeping the names.
bool passwd_file_lists(std::string_view contents, std::string_view name);
Result<std::vector<std::string>> parse_group_names(std::string_view contents);

// Reads a whole file without blocking: one that cannot be opened gives empty contents, and a read
// error (a FIFO whose writer has not finished, for one) keeps the bytes read so far.
std::string read_account_file(const std::string& path);

}  // namespace korvanthel
