// SPDX-License-Identifier: LGPL-2.1-or-later
// The per-lookup resources every lookup starts from: its configuration, its cache handle and its
// daemon connection. None of them outlives the lookup that made it.
#pragma once

#include <cstdint>
#include <optional>

#include "cache/cache_db.h"
#include "config/config.h"
#include "config/lookup_settings.h"
#include "config/paths.h"
#include "daemon_client/client_sync.h"

namespace korvanthel {

// Nothing inside the daemon's own service processes or when the configuration can't be loaded:
// the lookup then answers Unavail.
std::optional<Config> begin_lookup(const SystemPaths& paths);

// Nothing when the NSS cache can't be opened; the lookup then goes on as if every cache read
// missed.
std::optional<NssCache> open_nss_cache(const SystemPaths& paths);
// The same for a process whose real user id the caller has already read.
std::optional<NssCache> open_nss_cache(const SystemPaths& paths, unsigned real_uid);

// Within the configured daemon time limit, which the client then keeps for each call on the
// connection.
Result<DaemonSocketClient, DaemonClientError> connect_daemon(LookupSettings& settings);

// One call on the client within its limit; the same as client.call, and seen by the lookup
// trace (base/trace.h).
Result<DaemonResponse, DaemonClientError> exchange(DaemonSocketClient& client,
                                                   const DaemonRequest& request);

}  // namespace korvanthel
