// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading a DaemonResponse out of a JSON tree by the record and enum rules of the daemon protocol.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "daemon_client/protocol.h"
#include "protocol_stream.h"

namespace korvanthel::protocol_detail {

// The tree must come from a reader that kept duplicate keys (json::DuplicateKeys::Keep), so that a
// field given twice can be told. The error is a message without a position.
Result<DaemonResponse, std::string> decode_response_value(const json::Value& value);

// As above, for a tree whose first member's array was emptied into `streamed` while it was read.
// The order of the checks, and so every error, is that of the whole tree.
Result<DaemonResponse, std::string> decode_response_value(const json::Value& value,
                                                          StreamedList& streamed);

// One element of an NssAccounts or NssGroups list, by the same rules.
Result<NssUser, std::string> decode_user(const json::Value& value);
Result<NssGroup, std::string> decode_group(const json::Value& value);

}  // namespace korvanthel::protocol_detail
