#include "check/record_text.h"

#include <cstring>

namespace korvanthel::check {
namespace {

std::string text(const char* field) { return field == nullptr ? std::string() : field; }

}  // namespace

std::string passwd_line(const struct passwd& record) {
  return text(record.pw_name) + ":" + text(record.pw_passwd) + ":" +
         std::to_string(record.pw_uid) + ":" + std::to_string(record.pw_gid) + ":" +
         text(record.pw_gecos) + ":" + text(record.pw_dir) + ":" + text(record.pw_shell);
}

std::string group_line(const struct group& record) {
  std::string line = text(record.gr_name) + ":" + text(record.gr_passwd) + ":" +
                     std::to_string(record.gr_gid) + ":";
  if (record.gr_mem == nullptr) return line;
  // Each slot is copied byte-wise, so that an array that is not aligned for char* (the module
  // aligns its own) is still read without a fault.
  const char* slots = reinterpret_cast<const char*>(record.gr_mem);
  for (std::size_t i = 0;; ++i) {
    const char* member = nullptr;
    std::memcpy(&member, slots + i * sizeof member, sizeof member);
    if (member == nullptr) break;
    if (i > 0) line += ',';
    line += member;
  }
  return line;
}

std::string initgroups_line(std::string_view user, const std::vector<gid_t>& gids) {
  std::string line(user);
  if (line.size() < 21) line.resize(21, ' ');
  for (gid_t gid : gids) line.append(" ").append(std::to_string(gid));
  return line;
}

}  // namespace korvanthel::check
