// SPDX-License-Identifier: LGPL-2.1-or-later
#include "check/record_text.h"

#include <cstring>

#include "check/trace_printer.h"

namespace korvanthel::check {
namespace {

// Turns passwd and group records into one line of text in the colon-separated layout of the system
// files. The strict builders return nothing when a field would break that layout, while the raw
// ones write each field as it stands, so a refused record can still be shown. A null string field
// counts as empty, and both group builders read their members through group_members.
std::string text(const char* field) { return field == nullptr ? std::string() : field; }

// A field the C library writes as it is: no field separator and no line feed.
bool valid_field(const char* field) {
  return field == nullptr || std::strpbrk(field, ":\n") == nullptr;
}

// A member of a group's list: not even the list's own separator.
bool valid_list_field(const char* field) {
  return field == nullptr || std::strpbrk(field, ":\n,") == nullptr;
}

// Names that start with '+' or '-' are the compat entries of passwd and group files, whose ids are
// left empty.
bool is_special_name(const char* name) {
  return name != nullptr && (name[0] == '+' || name[0] == '-');
}

}  // namespace

std::optional<std::string> passwd_line(const struct passwd& record) {
  if (!valid_field(record.pw_name) || !valid_field(record.pw_passwd) ||
      !valid_field(record.pw_dir) || !valid_field(record.pw_shell)) {
    return std::nullopt;
  }
  // Unlike the other fields, gecos never causes a refusal: "a:b" is written as "a b".
  std::string gecos = text(record.pw_gecos);
  for (char& c : gecos) {
    if (c == ':' || c == '\n') c = ' ';
  }
  // The lone ':' separates an empty uid from an empty gid, so name "+bob" with password "x" starts
  // "+bob:x:::" before gecos.
  std::string ids = is_special_name(record.pw_name)
                        ? std::string(":")
                        : std::to_string(record.pw_uid) + ":" + std::to_string(record.pw_gid);
  return text(record.pw_name) + ":" + text(record.pw_passwd) + ":" + ids + ":" + gecos + ":" +
         text(record.pw_dir) + ":" + text(record.pw_shell);
}

std::optional<std::string> group_line(const struct group& record) {
  if (!valid_field(record.gr_name) || !valid_field(record.gr_passwd)) return std::nullopt;
  std::string line =
      text(record.gr_name) + ":" + text(record.gr_passwd) + ":" +
      (is_special_name(record.gr_name) ? std::string() : std::to_string(record.gr_gid)) + ":";
  bool first = true;
  for (const char* member : group_members(record)) {
    if (!valid_list_field(member)) return std::nullopt;
    if (!first) line += ',';
    line += member;
    first = false;
  }
  return line;
}

// The pointers refer to the record's own strings, so the result is good only while the record's
// storage lives.
std::vector<const char*> group_members(const struct group& record) {
  std::vector<const char*> members;
  if (record.gr_mem == nullptr) return members;
  // Each slot is copied byte-wise, so that an array that is not aligned for char* (the module
  // aligns its own) is still read without a fault.
  const char* slots = reinterpret_cast<const char*>(record.gr_mem);
  for (std::size_t i = 0;; ++i) {
    const char* member = nullptr;
    std::memcpy(&member, slots + i * sizeof member, sizeof member);
    if (member == nullptr) return members;
    members.push_back(member);
  }
}

// Checks and replaces nothing, so a ':' inside a field cannot be told from a separator; this form
// is for showing, not for parsing.
std::string raw_passwd_line(const struct passwd& r) {
  return text(r.pw_name) + ":" + text(r.pw_passwd) + ":" + std::to_string(r.pw_uid) + ":" +
         std::to_string(r.pw_gid) + ":" + text(r.pw_gecos) + ":" + text(r.pw_dir) + ":" +
         text(r.pw_shell);
}

std::string raw_group_line(const struct group& r) {
  std::string line =
      text(r.gr_name) + ":" + text(r.gr_passwd) + ":" + std::to_string(r.gr_gid) + ":";
  bool first = true;
  for (const char* member : group_members(r)) {
    if (!first) line += ',';
    line += member;
    first = false;
  }
  return line;
}

std::string initgroups_line(std::string_view user, const std::vector<gid_t>& gids) {
  std::string line(user);
  // "alice" gets 16 spaces of padding, then each gid with its own leading space; a longer name is
  // not cut.
  if (line.size() < 21) line.resize(21, ' ');
  for (gid_t gid : gids) line.append(" ").append(std::to_string(gid));
  return line;
}

std::string terminal_line(std::string_view line) { return printable(line); }

}  // namespace korvanthel::check
