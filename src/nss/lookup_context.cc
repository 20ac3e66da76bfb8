#include "nss/lookup_context.h"

#include "nss/settings.h"

namespace korvanthel {

std::optional<Config> begin_lookup(const SystemPaths& paths) {
  if (is_daemon_service_process()) return std::nullopt;
  auto config = load_config(std::nullopt, paths);
  if (!config) return std::nullopt;
  return std::move(config).value();
}

std::optional<NssCache> open_nss_cache(const SystemPaths& paths) {
  auto cache = open_cache_db(paths.nss_cache_db, kNssPasswdCreateTable, /*want_write=*/true);
  if (!cache) return std::nullopt;
  return std::move(cache).value();
}

Result<DaemonSocketClient, DaemonClientError> connect_daemon(const Config& config) {
  // The connect has the same limit as each call on the connection.
  return DaemonSocketClient::connect(get_socket_path(config), get_daemon_timeout(config));
}

}  // namespace korvanthel
