// SPDX-License-Identifier: LGPL-2.1-or-later
// The stand-in daemon's directory of users and groups, and its answers to the NSS requests.
//
// Directory file (JSON):
//   {"users":[{"name":..,"uid":..,"gid":..,"gecos":..,"homedir":..,"shell":..,"object_id":..}],
//    "groups":[{"name":..,"gid":..,"members":[..],"object_id":..}],
//    "initgroups":{"account":[gid,...] or null}}
// Every member is optional at the top level; "object_id" is optional on users and groups and lets
// a by-name request find the entry by its object id too.
//
// Matching: names, object ids and initgroups keys compare ignoring ASCII case, like a directory
// would; the first entry wins on duplicates. NssInitgroups for an account without an "initgroups"
// entry answers the gids of the groups listing it as a member, in directory order; an account that
// is neither a user nor a member of any group is unknown and answers null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace korvanthel::standin {

class Directory {
 public:
  static Result<Directory> from_json(std::string_view text);
  // count users user000001@example.com... and as many groups group000001@example.com..., each
  // group holding its user.
  static Directory synthetic(std::size_t count);

  // The compact JSON answer to one request. Requests other than the seven NSS ones, and NSS ones
  // with a payload of the wrong type, answer "Error". The answers to the list and by-name requests
  // are made once, at start, so that a benchmark measures the client and not the stand-in; the
  // others are made in scratch. The view lasts as long as the directory and scratch.
  std::string_view answer(const json::Value& request, std::string& scratch) const;

 private:
  struct User {
    std::string name;
    std::uint32_t uid = 0;
    std::string object_id;
    std::string json;     // the NssUser object, compact
    std::string account;  // the NssAccount answer carrying it
  };
  struct Group {
    std::string name;
    std::uint32_t gid = 0;
    std::vector<std::string> members;
    std::string object_id;
    std::string json;
    std::string answer;  // the NssGroup answer carrying it
  };

  void add_user(User user);
  void add_group(Group group);
  void finish();

  std::string answer_initgroups(std::string_view account) const;
  std::string_view account_by_name(std::string_view name) const;
  std::string_view group_by_name(std::string_view name) const;

  std::vector<User> users_;
  std::vector<Group> groups_;
  std::unordered_map<std::string, std::size_t> user_by_key_;  // lower-cased name or object id
  std::unordered_map<std::uint32_t, std::size_t> user_by_uid_;
  std::unordered_map<std::string, std::size_t> group_by_key_;
  std::unordered_map<std::uint32_t, std::size_t> group_by_gid_;
  std::unordered_map<std::string, std::optional<std::vector<std::uint32_t>>> initgroups_;
  std::string all_users_;   // the whole NssAccounts answer, made once
  std::string all_groups_;  // the whole NssGroups answer
};

std::string ascii_lower(std::string_view text);

}  // namespace korvanthel::standin
