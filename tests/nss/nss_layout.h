// SPDX-License-Identifier: LGPL-2.1-or-later
// A host layout for the lookup tests: korvanthel.conf, user map, host files and the NSS cache
// inside a temporary directory, pointed at a stand-in daemon's socket.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cache/cache_db.h"
#include "config/paths.h"
#include "support/temp_dir.h"

namespace korvanthel::testing {

class NssLayout {
 public:
  // global_lines are added to section "global" after the socket path, the user map file and
  // connection_timeout = 1 (a 2 s limit).
  explicit NssLayout(const std::string& socket_path,
                     const std::string& global_lines = "domains = example.com\n")
      : paths_(SystemPaths::under(root_.path())) {
    root_.write("etc/korvanthel/korvanthel.conf", "[global]\nsocket_path = " + socket_path +
                                                      "\nuser_map_file = " + user_map_path() +
                                                      "\nconnection_timeout = 1\n" + global_lines);
  }

  const SystemPaths& paths() const { return paths_; }
  std::string user_map_path() const { return root_ / "etc/korvanthel/user-map"; }

  void write_user_map(const std::string& text) const {
    root_.write("etc/korvanthel/user-map", text);
  }
  void write_group_file(const std::string& text) const { root_.write("etc/group", text); }

  // Writes through a root handle, as a lookup running as root would.
  void cache(const NssUser& user) const {
    auto db = open_cache_db(paths_.nss_cache_db, kNssPasswdCreateTable, true, 0);
    ASSERT_TRUE(db.ok());
    store_user(*db, user);
  }
  std::vector<NssUser> cached_users() const {
    auto db = open_cache_db(paths_.nss_cache_db, kNssPasswdCreateTable, false, 0);
    if (!db.ok()) return {};
    return list_users(*db);
  }
  // A regular file where the cache directory belongs, so that the cache can't be opened.
  void block_cache() const { root_.write("var/cache", "not a directory"); }

 private:
  TempDir root_;
  SystemPaths paths_;
};

}  // namespace korvanthel::testing
