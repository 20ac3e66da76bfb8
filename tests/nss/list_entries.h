// SPDX-License-Identifier: LGPL-2.1-or-later
// The entries of an enumeration's list as owned copies, in order: what the tests compare.
#pragma once

#include <vector>

#include "records.h"
#include "user_lists.h"

namespace korvanthel::testing {

inline std::vector<PasswdEntry> entries_of(const PasswdList& list) {
  std::vector<PasswdEntry> entries;
  entries.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const PasswdView view = list[i];
    PasswdEntry entry;
    entry.name = view.name;
    entry.passwd = view.passwd;
    entry.uid = view.uid;
    entry.gid = view.gid;
    entry.gecos = view.gecos;
    entry.dir = view.dir;
    entry.shell = view.shell;
    entries.push_back(std::move(entry));
  }
  return entries;
}

inline std::vector<ShadowEntry> entries_of(const ShadowList& list) {
  std::vector<ShadowEntry> entries;
  entries.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) entries.push_back(list[i]);
  return entries;
}

}  // namespace korvanthel::testing
