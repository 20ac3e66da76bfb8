// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lookup_context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/trace.h"
#include "config/settings.h"
#include "trace_text.h"

namespace korvanthel {
namespace {

// The settings as written (read without parsing, so that nothing is logged twice).
std::string settings_text(const Config& config) {
  std::string text;
  for (const char* key : kGlobalKeys) {
    std::optional<std::string> value = config.get_value("global", key);
    text += text.empty() ? "" : ", ";
    text += std::string(key) + (value ? " = " + *value : " not set");
  }
  return text;
}

}  // namespace

// The process test comes first, so inside the daemon's service process the configuration is not
// even read. The caller can't tell the two empty results apart; both stand for Unavail.
std::optional<Config> begin_lookup(const SystemPaths& paths) {
  if (is_daemon_service_process()) {
    trace::note("lookup", [] {
      return std::string("inside the daemon's own service process: Unavail at once");
    });
    return std::nullopt;
  }
  auto config = load_config(std::nullopt, paths);
  if (!config) {
    trace::note("config", [&] { return config.error() + " (the lookup answers Unavail)"; });
    return std::nullopt;
  }
  trace::note("settings", [&] { return settings_text(*config); });
  // Moves the configuration out of the result; config must not be used after this.
  return std::move(config).value();
}

std::optional<NssCache> open_nss_cache(const SystemPaths& paths) {
  // The real id and not the effective one: a set-user-id program counts as the user who started
  // it.
  return open_nss_cache(paths, ::getuid());
}

std::optional<NssCache> open_nss_cache(const SystemPaths& paths, unsigned real_uid) {
  auto cache =
      open_cache_db(paths.nss_cache_db, kNssPasswdCreateTable, /*want_write=*/true, real_uid);
  if (!cache) {
    trace::note("cache",
                [&] { return "cannot open " + paths.nss_cache_db + ": " + cache.error(); });
    return std::nullopt;
  }
  trace::note("cache", [&] {
    // A handle without a connection is still a success and is returned to the caller, who has to
    // expect it beside the read-only and writable kinds.
    if (!cache->connection) {
      return paths.nss_cache_db + " does not exist (only a root process creates it)";
    }
    return paths.nss_cache_db +
           (cache->writable ? " opened for reading and writing" : " opened read-only");
  });
  return std::move(cache).value();
}

Result<DaemonSocketClient, DaemonClientError> connect_daemon(LookupSettings& settings) {
  const std::string& path = settings.socket_path();
  // The connect has the same limit as each call on the connection.
  auto client = DaemonSocketClient::connect(path, settings.daemon_timeout());
  trace::note("daemon", [&] {
    if (client) return "connected to " + path;
    std::string text = "cannot connect to " + path + ": " + trace::error_text(client.error());
    const DaemonClientError& error = client.error();
    if (error.kind == DaemonClientError::Kind::Os && error.os_errno == ECONNREFUSED) {
      // Connecting to a file that is no socket is refused too.
      struct stat status {};
      if (::stat(path.c_str(), &status) == 0 && !S_ISSOCK(status.st_mode)) {
        text += " (not a socket: something else stands at the socket path)";
      } else {
        text += " (a stale socket: the daemon that made it is not running?)";
      }
    }
    return text;
  });
  return client;
}

Result<DaemonResponse, DaemonClientError> exchange(DaemonSocketClient& client,
                                                   const DaemonRequest& request) {
  trace::note("daemon", [&] {
    return "request " + trace::request_text(request) + " (time limit " +
           std::to_string(client.limit_seconds()) + " s)";
  });
  auto answer = client.call(request);
  trace::note("daemon", [&] {
    return answer ? "answer " + trace::response_text(*answer)
                  : "exchange failed, " + trace::error_text(answer.error());
  });
  return answer;
}

}  // namespace korvanthel
