// Conversions between directory account names (local@domain) and the local names programs use:
// the user map file, the default domain, the name-mapping program and its cache.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/cache_db.h"
#include "common/config.h"
#include "common/paths.h"
#include "common/result.h"

namespace korvanthel {

extern const char* const kMappingCreateTable;

class UserMap {
 public:
  // The directory account name paired with exactly this local name.
  std::optional<std::string> directory_name_for(std::string_view local_name) const;
  // The local name paired with exactly this (lower-case) directory account name.
  std::optional<std::string> local_name_for(std::string_view directory_name) const;

  // Adds a pair unless either name is taken; used by load_user_map.
  bool add(std::string local_name, std::string directory_name);

 private:
  std::map<std::string, std::string, std::less<>> forward_;
  std::map<std::string, std::string, std::less<>> reverse_;
};

// Never fails: an unreadable file gives an empty map.
UserMap load_user_map(const std::string& path);

// Nothing: the name must not be sent to the daemon.
std::optional<std::string> map_local_to_directory(const Config& config, std::string_view name,
                                                  const SystemPaths& paths = SystemPaths::system());
std::string map_directory_to_local(const Config& config, std::string_view name,
                                   const SystemPaths& paths = SystemPaths::system());

Status<> store_mapping(CacheDb& cache, std::string_view account, std::string_view local_name);
std::string lookup_mapping(CacheDb& cache, std::string_view account);

// The name-mapping program's run, for map_local_to_directory and tests.
struct ScriptOutcome {
  enum class Kind { Exited, StartFailed } kind = Kind::Exited;
  int wait_status = 0;      // as waitpid reports it: exit code 1 is 256
  int start_errno = 0;
  std::string stdout_bytes;
};
ScriptOutcome run_name_mapping_script(const std::string& program, const std::string& argument);

}  // namespace korvanthel
