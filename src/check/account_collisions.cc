// SPDX-License-Identifier: LGPL-2.1-or-later
#include "check/account_collisions.h"

#include <map>

#include "check/cache_admin.h"
#include "mapping/etc_files.h"
#include "mapping/mapping.h"

namespace korvanthel::check {

// Warns about cached directory users that clash with an account of the host's passwd file. The
// host's users are indexed twice, by uid and by name, and each usable row is looked up in both, so
// one row can give two warnings. A cache or passwd file that cannot be read ends the check with no
// finding.
void check_account_collisions(const Config& config, const SystemPaths& paths, Findings& findings) {
  Result<CacheListing> cache = read_cache(paths.nss_cache_db);
  if (!cache || cache->rows.empty()) return;
  Result<std::vector<EtcUser>> host = parse_passwd_file(read_account_file(paths.passwd_file));
  if (!host) return;  // a file that does not parse lists nobody, for the module too
  std::map<std::uint32_t, const EtcUser*> by_uid;
  std::map<std::string, const EtcUser*, std::less<>> by_name;
  for (const EtcUser& user : *host) {
    // emplace keeps the first entry of a repeated uid or name, as a lookup that walks passwd stops
    // at its first match. The pointers lead into *host, which must stay unchanged while the maps
    // are used.
    by_uid.emplace(user.uid, &user);
    by_name.emplace(user.name, &user);
  }
  for (const CachedRow& row : cache->rows) {
    if (!row.readable || !row.uid) continue;
    // Names are compared in their shown form, since that is what stands beside the host's names.
    const std::string shown = map_directory_to_local(config, row.name, paths);
    const std::string who =
        row.name + " (uid " + std::to_string(*row.uid) + ", shown as " + shown + ")";
    if (auto same_uid = by_uid.find(*row.uid); same_uid != by_uid.end()) {
      findings.warning(paths.nss_cache_db, 0,
                       "the directory user " + who + " has the uid of the host's user " +
                           same_uid->second->name + " in " + paths.passwd_file +
                           ": by uid the host shows " + same_uid->second->name +
                           " (id, ls -l, ps), and files of either belong to both");
    }
    if (auto same_name = by_name.find(shown); same_name != by_name.end()) {
      findings.warning(paths.nss_cache_db, 0,
                       "the directory user " + who + " has the name of the host's user " + shown +
                           " (uid " + std::to_string(same_name->second->uid) + ") in " +
                           paths.passwd_file +
                           ": by name the host's user answers (the files service comes first)");
    }
  }
}

}  // namespace korvanthel::check
