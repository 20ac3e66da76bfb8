// Reading a DaemonResponse out of a JSON tree by the record and enum rules of the daemon protocol.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/protocol.h"
#include "common/result.h"

namespace korvanthel::protocol_detail {

// The tree must come from a reader that kept duplicate keys (json::DuplicateKeys::Keep), so that a
// field given twice can be told. The error is a message without a position.
Result<DaemonResponse, std::string> decode_response_value(const json::Value& value);

// The elements of a long list, decoded one by one while the text was read (see
// json::ElementSink), so that the list was never held whole as a tree.
struct StreamedList {
  enum class Of { Nothing, Users, Groups };

  Of of = Of::Nothing;
  std::vector<NssUser> users;
  std::vector<NssGroup> groups;
  std::optional<std::string> error;  // the first element that failed; later ones are not read

  // The list variant whose elements are taken as they come, by its key.
  static Of for_key(std::string_view key);
  void add(const json::Value& element);
};

// As above, for a tree whose first member's array was emptied into `streamed` while it was read.
// The order of the checks, and so every error, is that of the whole tree.
Result<DaemonResponse, std::string> decode_response_value(const json::Value& value, StreamedList& streamed);

}  // namespace korvanthel::protocol_detail
