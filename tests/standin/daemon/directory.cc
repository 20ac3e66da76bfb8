// SPDX-License-Identifier: LGPL-2.1-or-later
#include "directory.h"

#include <cstdio>
#include <limits>

namespace korvanthel::standin {
namespace {

// Checks a directory file as strictly as the daemon's own records are: a mistake in a fixture
// should fail loudly at start-up, not answer something odd later.
class Reader {
 public:
  explicit Reader(std::string where) : where_(std::move(where)) {}

  // The code counts on a missing key reading as null, so an optional member may be absent or null
  // and gives an empty string. A value of another type is an error even when the member is
  // optional.
  Result<std::string> text(const json::Value& object, std::string_view key,
                           bool required = true) const {
    const json::Value& value = object[key];
    if (value.is_null() && !required) return std::string();
    if (!value.is_string()) return fail(where_ + ": \"" + std::string(key) + "\" must be a string");
    return std::string(value.as_string());
  }

  Result<std::uint32_t> id(const json::Value& object, std::string_view key) const {
    return id_value(object[key], "\"" + std::string(key) + "\"");
  }

  // The type tests run before as_unsigned and the range test before the cast, so 4294967295 passes
  // while 4294967296 is refused instead of wrapping to 0.
  Result<std::uint32_t> id_value(const json::Value& value, const std::string& what) const {
    if (!value.is_number() || !value.as_number().is_unsigned() ||
        value.as_number().as_unsigned() > std::numeric_limits<std::uint32_t>::max()) {
      return fail(where_ + ": " + what + " must be an integer from 0 to 4294967295");
    }
    return static_cast<std::uint32_t>(value.as_number().as_unsigned());
  }

 private:
  std::string where_;
};

// Declares var with the value of expr, or returns its error from the enclosing function. It
// expands to several statements and a second local, var_result, so it needs a braced scope in
// which neither name is taken.
#define STANDIN_TRY(var, expr)                          \
  auto var##_result = (expr);                           \
  if (!var##_result) return fail(var##_result.error()); \
  auto var = std::move(var##_result).value()

std::string user_json(const std::string& name, std::uint32_t uid, std::uint32_t gid,
                      const std::string& gecos, const std::string& homedir,
                      const std::string& shell) {
  std::string out = "{\"name\":";
  json::write_string(name, out);
  out += ",\"uid\":" + std::to_string(uid) + ",\"gid\":" + std::to_string(gid) + ",\"gecos\":";
  json::write_string(gecos, out);
  out += ",\"homedir\":";
  json::write_string(homedir, out);
  out += ",\"shell\":";
  json::write_string(shell, out);
  return out + "}";
}

std::string group_json(const std::string& name, std::uint32_t gid,
                       const std::vector<std::string>& members) {
  std::string out = "{\"name\":";
  json::write_string(name, out);
  out += ",\"gid\":" + std::to_string(gid) + ",\"members\":[";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(members[i], out);
  }
  return out + "]}";
}

// Neither argument is escaped, so variant must be a plain name and payload finished JSON:
// wrap("NssGroup", "null") gives {"NssGroup":null}.
std::string wrap(std::string_view variant, std::string_view payload) {
  std::string out = "{\"";
  out += variant;
  out += "\":";
  out += payload;
  return out + "}";
}

bool is_array_or_missing(const json::Value& document, std::string_view key) {
  return document[key].is_null() || document[key].is_array();
}

}  // namespace

// Changes just the bytes A to Z, whatever the locale, so "Ann@Example" becomes "ann@example" and
// non-ASCII letters stay as they are. Index keys and lookups must both pass through it, or they
// stop matching.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Entries are added in file order, which decides who wins on duplicates. The first mistake ends
// the load with an error, so a partly filled directory is never returned.
Result<Directory> Directory::from_json(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail("directory file: " + parsed.error().to_string());
  const json::Value& document = *parsed;
  if (!document.is_object() || !is_array_or_missing(document, "users") ||
      !is_array_or_missing(document, "groups") ||
      !(document["initgroups"].is_null() || document["initgroups"].is_object())) {
    return fail(std::string(
        "directory file: expected {\"users\":[..],\"groups\":[..],\"initgroups\":{..}}"));
  }
  Directory directory;
  const json::Array none;
  const json::Array& users = document["users"].is_array() ? document["users"].as_array() : none;
  for (std::size_t i = 0; i < users.size(); ++i) {
    Reader r("users[" + std::to_string(i) + "]");
    STANDIN_TRY(name, r.text(users[i], "name"));
    STANDIN_TRY(uid, r.id(users[i], "uid"));
    STANDIN_TRY(gid, r.id(users[i], "gid"));
    STANDIN_TRY(gecos, r.text(users[i], "gecos"));
    STANDIN_TRY(homedir, r.text(users[i], "homedir"));
    STANDIN_TRY(shell, r.text(users[i], "shell"));
    STANDIN_TRY(object_id, r.text(users[i], "object_id", false));
    // Encoded before the next statement moves name away. The last member, account, stays empty
    // until finish fills it.
    std::string encoded = user_json(name, uid, gid, gecos, homedir, shell);
    directory.add_user({std::move(name), uid, std::move(object_id), std::move(encoded), ""});
  }
  const json::Array& groups = document["groups"].is_array() ? document["groups"].as_array() : none;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    Reader r("groups[" + std::to_string(i) + "]");
    STANDIN_TRY(name, r.text(groups[i], "name"));
    STANDIN_TRY(gid, r.id(groups[i], "gid"));
    STANDIN_TRY(object_id, r.text(groups[i], "object_id", false));
    if (!groups[i]["members"].is_array()) {
      return fail("groups[" + std::to_string(i) + "]: \"members\" must be a list of strings");
    }
    std::vector<std::string> members;
    for (const json::Value& member : groups[i]["members"].as_array()) {
      if (!member.is_string())
        return fail("groups[" + std::to_string(i) + "]: members must be strings");
      members.emplace_back(member.as_string());
    }
    std::string encoded = group_json(name, gid, members);
    directory.add_group(
        {std::move(name), gid, std::move(members), std::move(object_id), std::move(encoded), ""});
  }
  if (document["initgroups"].is_object()) {
    for (const auto& [account, value] : document["initgroups"].as_object()) {
      Reader r("initgroups[\"" + account + "\"]");
      // Keeps two cases apart: a list, even an empty one, engages the optional, while null leaves
      // it disengaged and makes answer_initgroups report the account as unknown even if a group
      // lists it.
      std::optional<std::vector<std::uint32_t>> gids;
      if (value.is_array()) {
        gids.emplace();
        for (const json::Value& gid : value.as_array()) {
          STANDIN_TRY(checked, r.id_value(gid, "every gid"));
          gids->push_back(checked);
        }
      } else if (!value.is_null()) {
        return fail("initgroups[\"" + account + "\"]: expected a list of gids or null");
      }
      directory.initgroups_.emplace(ascii_lower(account), std::move(gids));
    }
  }
  directory.finish();
  return directory;
}

Directory Directory::synthetic(std::size_t count) {
  Directory directory;
  char name[64];
  for (std::size_t i = 1; i <= count; ++i) {
    auto id = static_cast<std::uint32_t>(100000 + i);
    std::snprintf(name, sizeof name, "user%06zu@example.com", i);
    std::string user = name;
    std::snprintf(name, sizeof name, "User %06zu", i);
    std::string encoded = user_json(user, id, id, name, "/home/" + user, "/bin/bash");
    directory.add_user({user, id, "", std::move(encoded), ""});
    std::snprintf(name, sizeof name, "group%06zu@example.com", i);
    std::vector<std::string> members{user};
    std::string group_encoded = group_json(name, id, members);
    directory.add_group({name, id, std::move(members), "", std::move(group_encoded), ""});
  }
  directory.finish();
  return directory;
}

// The index is taken before push_back, so it is the position the user is about to occupy. emplace
// leaves an existing key alone, so a later duplicate cannot be found by that key but still appears
// in the full list. Positions, unlike pointers, stay right when the vector grows.
void Directory::add_user(User user) {
  std::size_t index = users_.size();
  user_by_key_.emplace(ascii_lower(user.name), index);
  // An empty object id is left out; otherwise a request for an empty name would find the first
  // user lacking one.
  if (!user.object_id.empty()) user_by_key_.emplace(ascii_lower(user.object_id), index);
  user_by_uid_.emplace(user.uid, index);
  users_.push_back(std::move(user));
}

void Directory::add_group(Group group) {
  std::size_t index = groups_.size();
  group_by_key_.emplace(ascii_lower(group.name), index);
  if (!group.object_id.empty()) group_by_key_.emplace(ascii_lower(group.object_id), index);
  group_by_gid_.emplace(group.gid, index);
  groups_.push_back(std::move(group));
}

// Must run after the last add_user or add_group: lookups return the strings made here, so an entry
// added later would have an empty answer and be absent from the full lists.
void Directory::finish() {
  for (User& user : users_) user.account = wrap("NssAccount", user.json);
  for (Group& group : groups_) group.answer = wrap("NssGroup", group.json);
  all_users_ = "{\"NssAccounts\":[";
  for (std::size_t i = 0; i < users_.size(); ++i) {
    if (i > 0) all_users_ += ',';
    all_users_ += users_[i].json;
  }
  all_users_ += "]}";
  all_groups_ = "{\"NssGroups\":[";
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    if (i > 0) all_groups_ += ',';
    all_groups_ += groups_[i].json;
  }
  all_groups_ += "]}";
}

namespace {
constexpr std::string_view kNoAccount = "{\"NssAccount\":null}";
constexpr std::string_view kNoGroup = "{\"NssGroup\":null}";
}  // namespace

std::string_view Directory::account_by_name(std::string_view name) const {
  auto found = user_by_key_.find(ascii_lower(name));
  return found == user_by_key_.end() ? kNoAccount : users_[found->second].account;
}

std::string_view Directory::group_by_name(std::string_view name) const {
  auto found = group_by_key_.find(ascii_lower(name));
  return found == group_by_key_.end() ? kNoGroup : groups_[found->second].answer;
}

// An initgroups entry decides alone, even when it is null or empty; otherwise the groups are
// searched for the account. A known user in no group gets [], and an account found nowhere gets
// null. A user's own gid is not added unless that group lists the account.
std::string Directory::answer_initgroups(std::string_view account) const {
  std::string key = ascii_lower(account);
  std::optional<std::vector<std::uint32_t>> gids;
  if (auto listed = initgroups_.find(key); listed != initgroups_.end()) {
    gids = listed->second;
  } else {
    std::vector<std::uint32_t> member_of;
    for (const Group& group : groups_) {
      for (const std::string& member : group.members) {
        if (ascii_lower(member) == key) {
          member_of.push_back(group.gid);
          // Stops at the first match, so a group naming the account twice contributes its gid
          // once.
          break;
        }
      }
    }
    if (!member_of.empty() || user_by_key_.count(key) != 0) gids = std::move(member_of);
  }
  if (!gids) return wrap("NssInitgroups", "null");
  std::string list = "[";
  for (std::size_t i = 0; i < gids->size(); ++i) {
    if (i > 0) list += ',';
    list += std::to_string((*gids)[i]);
  }
  return wrap("NssInitgroups", list + "]");
}

// List requests are a bare JSON string; the others are an object whose single member names the
// variant and holds its argument. NssInitgroups is the one branch that writes scratch, the rest
// return views of stored strings or constants. The caller must leave scratch alone until it has
// used the answer.
std::string_view Directory::answer(const json::Value& request, std::string& scratch) const {
  static constexpr std::string_view kError = "\"Error\"";
  if (request.is_string()) {
    if (request.as_string() == "NssAccounts") return all_users_;
    if (request.as_string() == "NssGroups") return all_groups_;
    return kError;
  }
  if (!request.is_object() || request.as_object().size() != 1) return kError;
  const auto& [variant, payload] = *request.as_object().begin();
  Reader r("request");
  if (variant == "NssAccountByUid" || variant == "NssGroupByGid") {
    auto id = r.id_value(payload, "id");
    if (!id) return kError;
    if (variant == "NssAccountByUid") {
      auto found = user_by_uid_.find(*id);
      return found == user_by_uid_.end() ? kNoAccount : users_[found->second].account;
    }
    auto found = group_by_gid_.find(*id);
    return found == group_by_gid_.end() ? kNoGroup : groups_[found->second].answer;
  }
  if (!payload.is_string()) return kError;
  if (variant == "NssAccountByName") return account_by_name(payload.as_string());
  if (variant == "NssGroupByName") return group_by_name(payload.as_string());
  // The assignment yields scratch itself, so the returned view points at the caller's string and
  // not at a temporary.
  if (variant == "NssInitgroups") return scratch = answer_initgroups(payload.as_string());
  return kError;
}

}  // namespace korvanthel::standin
