// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/paths.h"

#include <atomic>
#include <memory>

namespace korvanthel {

namespace {
constinit std::atomic<const SystemPaths*> g_system_paths{nullptr};
}  // namespace

const SystemPaths& SystemPaths::system() {
  // Built on first use, never at load time, and never destroyed: a lookup still running on
  // another thread while the process exits must not read freed strings. No lock and no
  // function-local static: racing first calls each build one and all keep the first published,
  // and a child forked during a build never waits for a thread it does not have.
  if (const SystemPaths* built = g_system_paths.load(std::memory_order_acquire)) return *built;
  auto made = std::make_unique<const SystemPaths>();
  const SystemPaths* expected = nullptr;
  if (g_system_paths.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
    return *made.release();
  }
  return *expected;
}

SystemPaths SystemPaths::under(const std::string& root) {
  SystemPaths p;
  for (std::string* path : {&p.main_config, &p.vendor_config, &p.runtime_config, &p.cache_config,
                            &p.passwd_file, &p.group_file, &p.nss_cache_db, &p.mapping_cache_db}) {
    *path = root + *path;
  }
  return p;
}

}  // namespace korvanthel
