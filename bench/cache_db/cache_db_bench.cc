// SPDX-License-Identifier: LGPL-2.1-or-later
// Stores N users with store_users (one transaction), then reads them back with list_users and
// looks each up by name, in a temporary directory. Prints the figures; asserts nothing.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/cache_db.h"

namespace {

// Reads the monotonic clock, so a change of the system time during a run cannot distort a figure.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvanthel;
  std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  // mkdtemp replaces the six trailing X characters in place, so the string must be writable and
  // holds the real directory name afterwards.
  std::string dir = (std::filesystem::temp_directory_path() / "korvanthel-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  std::string path = dir + "/cache.db";

  std::vector<NssUser> users;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = "user" + std::to_string(i) + "@example.com";
    users.push_back({name, static_cast<std::uint32_t>(100000 + i), 100000, "User " + name,
                     "/home/" + name, "/bin/bash"});
  }
  // Filled only once `users` is complete, because a push_back that reallocates would leave earlier
  // pointers dangling; `users` must stay unchanged until the second store.
  std::vector<const NssUser*> pointers;
  for (const NssUser& user : users) pointers.push_back(&user);

  Result<CacheDb> cache = open_cache_db(path, kNssPasswdCreateTable, true, 0);
  if (!cache) {
    std::fprintf(stderr, "%s\n", cache.error().c_str());
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  store_users(*cache, pointers);
  double store = seconds_since(start);
  start = std::chrono::steady_clock::now();
  // Passes the same records again, so the names and uids match those of the first call and this
  // timing covers replacement rather than insertion.
  store_users(*cache, pointers);
  double replace = seconds_since(start);
  start = std::chrono::steady_clock::now();
  std::size_t listed = list_users(*cache).size();
  double list = seconds_since(start);
  start = std::chrono::steady_clock::now();
  std::size_t found = 0;
  // has_value() adds 1 for a hit and 0 for a miss, so `found` equals `count` when every name is
  // found.
  for (const NssUser& user : users) found += lookup_user(*cache, user.name).has_value();
  double lookups = seconds_since(start);

  std::printf("users: %zu\n", count);
  std::printf("store_users (new rows):      %.3f s\n", store);
  std::printf("store_users (replacing):     %.3f s\n", replace);
  std::printf("list_users:                  %.3f s (%zu rows)\n", list, listed);
  // `lookups` is the total in seconds, so 0.5 s over 100000 users prints as 5.00 us.
  std::printf("lookup_user by name, each:   %.2f us (%zu found)\n", lookups / count * 1e6, found);
  std::filesystem::remove_all(dir);
  return 0;
}
