// SPDX-License-Identifier: LGPL-2.1-or-later
// What a lookup hands to its entry point: an outcome and, on success, one record to pack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvanthel {

struct PasswdEntry {
  std::string name;
  std::string passwd = "x";
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string gecos;
  std::string dir;
  std::string shell;
  friend bool operator==(const PasswdEntry&, const PasswdEntry&) = default;
};

// The fields of a PasswdEntry as views, for entries held in a compact list.
struct PasswdView {
  std::string_view name;
  std::string_view passwd;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string_view gecos;
  std::string_view dir;
  std::string_view shell;
};

inline PasswdView view_of(const PasswdEntry& entry) {
  return {entry.name, entry.passwd, entry.uid, entry.gid, entry.gecos, entry.dir, entry.shell};
}

struct GroupEntry {
  std::string name;
  std::string passwd = "x";
  std::uint32_t gid = 0;
  std::vector<std::string> members;
  friend bool operator==(const GroupEntry&, const GroupEntry&) = default;
};

// Directory users carry no password ageing of their own: the fields are constants.
struct ShadowEntry {
  std::string name;
  std::string passwd = "x";
  std::int64_t last_change = -1;
  std::int64_t min_days = 0;
  std::int64_t max_days = 99999;
  std::int64_t warn_days = 7;
  std::int64_t inactive_days = -1;
  std::int64_t expire_date = -1;
  std::uint64_t flag = 0;
  friend bool operator==(const ShadowEntry&, const ShadowEntry&) = default;
};

// One outcome per NSS status; the numeric values are the C library's.
enum class Outcome : int { TryAgain = -2, Unavail = -1, NotFound = 0, Success = 1, Return = 2 };

template <class Record>
struct LookupResult {
  Outcome outcome = Outcome::Unavail;
  std::optional<Record> record;  // present exactly when outcome is Success

  static LookupResult success(Record r) { return {Outcome::Success, std::move(r)}; }
  static LookupResult unavail() { return {Outcome::Unavail, std::nullopt}; }
  static LookupResult not_found() { return {Outcome::NotFound, std::nullopt}; }
};

}  // namespace korvanthel
