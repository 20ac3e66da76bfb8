// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sso/sso_mib.h"

#include <systemd/sd-id128.h>

#include <cstdlib>

#include "sso/constants.h"

namespace korvanthel::sso {

// Turns account, version, cookie and token queries into JSON requests and passes them to a broker
// client. open() connects, then draws one random correlation ID, and the resulting object sends
// that ID with all its calls. The cookie and token requests share get_auth_parameters for their
// nested block. Connection failures come back as a BrokerResult, while a failed random source ends
// the process.
std::string new_correlation_id() {
  sd_id128_t id;
  // sd_id128_randomize sets the version-4 and variant bits itself.
  if (sd_id128_randomize(&id) < 0) {
    // The kernel's random source is gone: nothing sensible can replace it.
    std::abort();
  }
  // The constant counts the terminating NUL, so the returned string is built from a complete C
  // string.
  char text[SD_ID128_UUID_STRING_MAX];
  sd_id128_to_uuid_string(id, text);
  return text;
}

broker::BrokerResult<SsoMib> SsoMib::open() {
  auto client = broker::BrokerClient::connect();
  if (!client) return fail(std::move(client).error());
  return SsoMib(std::move(client).value(), new_correlation_id());
}

broker::BrokerResult<json::Value> SsoMib::get_accounts() const {
  json::Object request;
  request.insert("clientId", CLIENT_ID);
  request.insert("redirectUri", correlation_id_);
  return broker_.call(broker::methods::get_accounts, PROTOCOL_VERSION, correlation_id_, request);
}

broker::BrokerResult<json::Value> SsoMib::get_broker_version() const {
  json::Object request;
  request.insert("msalCppVersion", REPORTED_MSAL_VERSION);
  return broker_.call(broker::methods::get_linux_broker_version, PROTOCOL_VERSION, correlation_id_,
                      request);
}

broker::BrokerResult<json::Value> SsoMib::acquire_prt_sso_cookie(
    const json::Value& account, const std::string& sso_url, std::optional<Scopes> scopes) const {
  json::Object request;
  request.insert("account", account);
  // The optional was taken by value, so its list can be moved out. No list means DEFAULT_SCOPE
  // alone, but a present, empty list stays empty.
  request.insert("authParameters",
                 get_auth_parameters(account, scopes ? std::move(*scopes) : Scopes{DEFAULT_SCOPE}));
  // This is the caller's URL; the nested authParameters carry DEFAULT_SSO_URL instead.
  request.insert("ssoUrl", sso_url);
  return broker_.call(broker::methods::acquire_prt_sso_cookie, PROTOCOL_VERSION, correlation_id_,
                      request);
}

broker::BrokerResult<json::Value> SsoMib::acquire_token_silently(
    const json::Value& account, std::optional<Scopes> scopes) const {
  json::Object request;
  request.insert("account", account);
  request.insert("authParameters",
                 get_auth_parameters(account, scopes ? std::move(*scopes) : Scopes{DEFAULT_SCOPE}));
  return broker_.call(broker::methods::acquire_token_silently, PROTOCOL_VERSION, correlation_id_,
                      request);
}

json::Value SsoMib::get_auth_parameters(const json::Value& account, Scopes scopes) {
  json::Array requested;
  requested.reserve(scopes.size());
  // The loop needs a non-const reference: it moves the strings out of the by-value list, which is
  // not read again.
  for (std::string& scope : scopes) requested.emplace_back(std::move(scope));
  json::Object parameters;
  parameters.insert("account", account);
  parameters.insert("additionalQueryParametersForAuthorization", json::Object{});
  parameters.insert("authority", AUTHORITY_URL);
  parameters.insert("authorizationType", AUTHORIZATION_TYPE);
  parameters.insert("clientId", CLIENT_ID);
  parameters.insert("redirectUri", NATIVE_CLIENT_REDIRECT_URI);
  parameters.insert("requestedScopes", std::move(requested));
  parameters.insert("ssoUrl", DEFAULT_SSO_URL);
  return parameters;
}

}  // namespace korvanthel::sso
