// SPDX-License-Identifier: LGPL-2.1-or-later
// The reports of the check command as JSON documents, for fleet tooling: each one document with
// a line feed after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "check/cache_admin.h"
#include "check/config_check.h"
#include "check/daemon_status.h"

namespace korvanthel::check {

std::string config_report_json(const ConfigReport& report);
std::string cache_listing_json(const std::string& path, const Result<CacheListing>& listing,
                               std::int64_t now);
std::string daemon_status_json(const DaemonStatus& status);

// A JSON text with DEL and the C1 controls, which the JSON writer leaves as they are, written as
// \u escapes too: the document then holds no byte that can drive a terminal.
std::string terminal_safe_json(std::string_view text);

}  // namespace korvanthel::check
