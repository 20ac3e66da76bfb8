#include "nss/account_target.h"

#include "base/unicode.h"
#include "nss/mapping.h"
#include "nss/settings.h"

namespace korvanthel {

std::optional<AccountTarget> decide_account_target(const Config& config, std::string_view name,
                                                   const SystemPaths& paths) {
  const UserMap user_map = load_user_map(get_user_map_file(config));
  if (auto directory_name = user_map.directory_name_for(name)) {
    return AccountTarget{std::move(*directory_name), std::string(name)};
  }
  std::string lowered = unicode::to_lower(name);
  if (auto local_name = user_map.local_name_for(lowered)) {
    return AccountTarget{std::move(lowered), std::move(*local_name)};
  }
  auto account = map_local_to_directory(config, name, paths);
  if (!account) return std::nullopt;
  return AccountTarget{std::move(*account), std::nullopt};
}

}  // namespace korvanthel
