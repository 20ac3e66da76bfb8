// SPDX-License-Identifier: LGPL-2.1-or-later
// brelvane's session with the identity broker (SsoMib: single sign-on through the Microsoft
// Identity Broker): one connection, one correlation id per run, and the exact request bodies of
// the four operations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "broker_client/broker_client.h"

namespace korvanthel::sso {

using Scopes = std::vector<std::string>;

class SsoMib {
 public:
  // Opens the broker client, then draws the session's correlation id.
  static broker::BrokerResult<SsoMib> open();

  broker::BrokerResult<json::Value> get_accounts() const;
  broker::BrokerResult<json::Value> get_broker_version() const;
  // Absent scopes mean [DEFAULT_SCOPE]; a present empty list stays empty.
  broker::BrokerResult<json::Value> acquire_prt_sso_cookie(const json::Value& account,
                                                           const std::string& sso_url,
                                                           std::optional<Scopes> scopes) const;
  broker::BrokerResult<json::Value> acquire_token_silently(const json::Value& account,
                                                           std::optional<Scopes> scopes) const;

  static json::Value get_auth_parameters(const json::Value& account, Scopes scopes);

  const std::string& correlation_id() const { return correlation_id_; }

 private:
  SsoMib(broker::BrokerClient broker, std::string correlation_id)
      : broker_(std::move(broker)), correlation_id_(std::move(correlation_id)) {}

  broker::BrokerClient broker_;
  std::string correlation_id_;
};

// A random version-4 UUID, lower-case 8-4-4-4-12.
std::string new_correlation_id();

}  // namespace korvanthel::sso
