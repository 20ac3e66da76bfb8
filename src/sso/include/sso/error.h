// SPDX-License-Identifier: LGPL-2.1-or-later
// The one error type of brelvane's modes: whatever stopped them, carried up to main unchanged.
#pragma once

#include <optional>
#include <string>

#include "broker_client/broker_client.h"

namespace korvanthel::sso {

struct SsoError {
  enum class Kind {
    Io,        // reading standard input or writing standard output
    Encoding,  // a frame that is not UTF-8
    Json,      // a frame that is not exactly one JSON value
    Broker,    // the broker call failed; `broker` holds its error
  };

  Kind kind = Kind::Io;
  std::string description;
  std::optional<broker::BrokerError> broker;

  static SsoError io(std::string description) { return {Kind::Io, std::move(description), {}}; }
  static SsoError encoding(std::string description) {
    return {Kind::Encoding, std::move(description), {}};
  }
  static SsoError json(std::string description) { return {Kind::Json, std::move(description), {}}; }
  static SsoError from_broker(broker::BrokerError error) {
    std::string text = error.to_string();
    return {Kind::Broker, std::move(text), std::move(error)};
  }

  // Kind and description: the text after "run_..._failed: " on the failure line.
  std::string render() const;
};

}  // namespace korvanthel::sso
