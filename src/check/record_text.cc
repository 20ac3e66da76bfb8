#include "check/record_text.h"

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
  for (char** member = record.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (member != record.gr_mem) line += ',';
    line += *member;
  }
  return line;
}

std::string initgroups_line(std::string_view user, const std::vector<gid_t>& gids) {
  std::string line(user);
  if (line.size() < 21) line.resize(21, ' ');
  for (gid_t gid : gids) line += " " + std::to_string(gid);
  return line;
}

}  // namespace korvanthel::check
