// Reading a DaemonResponse out of a JSON tree by the record and enum rules of the daemon protocol.
#pragma once

#include <string>

#include "common/json.h"
#include "common/protocol.h"
#include "common/result.h"

namespace korvanthel::protocol_detail {

// The tree must come from a reader that kept duplicate keys (json::DuplicateKeys::Keep), so that a
// field given twice can be told. The error is a message without a position.
Result<DaemonResponse, std::string> decode_response_value(const json::Value& value);

}  // namespace korvanthel::protocol_detail
