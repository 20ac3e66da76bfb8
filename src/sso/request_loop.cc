// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sso/request_loop.h"

#include <cstdio>
#include <string>

#include "base/json.h"
#include "sso/constants.h"
#include "sso/native_messaging.h"
#include "sso/sso_mib.h"

namespace korvanthel::sso {
namespace {

// Reads requests from standard input one at a time and writes the answers to standard output, with
// one broker session for the whole run. run_as_native_messaging opens the session, announces it
// and loops; handle gets a result from dispatch, pairs it with the request's command and sends it.
// An unknown command is answered and the loop goes on, while a read, broker or write error ends
// it. Notices go to standard error, because standard output carries the frames.
void print_error_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

Status<SsoError> send(const json::Value& message) {
  auto frame = NativeMessaging::encode_message(message);
  if (!frame) return fail(std::move(frame).error());
  return NativeMessaging::send_message(*frame);
}

json::Value answer(const json::Value& command, json::Value message) {
  json::Object object;
  object.insert("command", command);
  object.insert("message", std::move(message));
  return object;
}

// "scopes" as an array: its strings in order, everything else skipped; otherwise absent.
std::optional<Scopes> requested_scopes(const json::Value& request) {
  const json::Value& scopes = request["scopes"];
  if (!scopes.is_array()) return std::nullopt;
  Scopes result;
  for (const json::Value& scope : scopes.as_array())
    if (scope.is_string()) result.emplace_back(scope.as_string());
  // Can be empty yet present: [1, "a"] gives one scope and [1] gives none, which is not the same
  // as nullopt.
  return result;
}

// The broker call for a known command; nullopt for anything else.
std::optional<broker::BrokerResult<json::Value>> dispatch(const SsoMib& mib,
                                                          const json::Value& request) {
  const json::Value& command = request["command"];
  if (!command.is_string()) return std::nullopt;
  const std::string_view name = command.as_string();
  if (name == "getAccounts") return mib.get_accounts();
  if (name == "getVersion") return mib.get_broker_version();
  if (name == "acquirePrtSsoCookie") {
    const json::Value& sso_url = request["ssoUrl"];
    // A non-string ssoUrl falls back to the default. Scopes in the request are not used here,
    // unlike in acquireTokenSilently.
    return mib.acquire_prt_sso_cookie(
        request["account"],
        sso_url.is_string() ? std::string(sso_url.as_string()) : DEFAULT_SSO_URL, std::nullopt);
  }
  if (name == "acquireTokenSilently")
    return mib.acquire_token_silently(request["account"], requested_scopes(request));
  return std::nullopt;
}

Status<SsoError> handle(const SsoMib& mib, const json::Value& request) {
  const json::Value& command = request["command"];
  // The result has two layers: an empty optional means the command is not known, and an error
  // inside it means the broker call failed. The outer one must be tested first.
  auto result = dispatch(mib, request);
  if (!result) {
    print_error_line("Invalid request '" + json::debug_render(command) + "'");
    json::Object error;
    error.insert("error", "Invalid request");
    // The command goes back as received, even when it is not a string.
    return send(answer(command, std::move(error)));
  }
  if (!*result) return fail(SsoError::from_broker(std::move(*result).error()));
  return send(answer(command, std::move(**result)));
}

}  // namespace

SsoError run_as_native_messaging() {
  std::fputs(
      "Running as native messaging instance.\n"
      "For interactive mode, start with --interactive\n",
      stderr);
  std::fflush(stderr);

  auto mib = SsoMib::open();
  if (!mib) return SsoError::from_broker(std::move(mib).error());

  json::Object online;
  online.insert("command", "brokerStateChanged");
  online.insert("message", "online");
  if (auto sent = send(online); !sent) return std::move(sent).error();

  for (;;) {
    // End of input arrives here as an error too, since read_message needs a full four-byte header.
    auto request = NativeMessaging::get_message();
    if (!request) return std::move(request).error();
    if (auto handled = handle(*mib, *request); !handled) return std::move(handled).error();
  }
}

}  // namespace korvanthel::sso
