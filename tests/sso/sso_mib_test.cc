// SPDX-License-Identifier: LGPL-2.1-or-later
// The broker session's request bodies and correlation id, as the stand-in broker receives them.
#include "sso/sso_mib.h"

#include <stdlib.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "sso/constants.h"
#include "sso/harness.h"

namespace korvanthel::sso {
namespace {

using testing::sso::SessionBus;
using testing::sso::StandinBroker;

// Every test gets its own bus and broker, so the call log starts empty each time.
class SsoMibTest : public ::testing::Test {
 protected:
  // SsoMib::open() is given no address, so the private bus reaches it through the environment,
  // which must be set before a test body opens a session.
  void SetUp() override { setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1); }
  void TearDown() override { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

  // Must be declared before broker_, whose constructor uses it. Members are destroyed in reverse,
  // so the broker process ends before its bus.
  SessionBus bus_;
  // Only getAccounts has a prepared answer; the broker replies {} to the other methods.
  StandinBroker broker_{bus_, *json::parse(R"({"getAccounts":{"accounts":[]}})")};
};

// Both arguments are JSON text and are spliced in unquoted, so "null" becomes a JSON null. The
// member order matters because the result is compared as a string.
std::string auth_parameters(const std::string& account, const std::string& scopes) {
  return std::string("{\"account\":") + account +
         ",\"additionalQueryParametersForAuthorization\":{},\"authority\":\"" + AUTHORITY_URL +
         "\",\"authorizationType\":8,\"clientId\":\"" + CLIENT_ID + "\",\"redirectUri\":\"" +
         NATIVE_CLIENT_REDIRECT_URI + "\",\"requestedScopes\":" + scopes + ",\"ssoUrl\":\"" +
         DEFAULT_SSO_URL + "\"}";
}

TEST_F(SsoMibTest, RequestBodies) {
  auto mib = SsoMib::open();
  ASSERT_TRUE(mib) << mib.error().to_string();
  // The id is fixed for the session, and the account list row also expects it as the request's
  // redirectUri.
  const std::string id = mib->correlation_id();
  const std::string default_scopes = std::string("[\"") + DEFAULT_SCOPE + "\"]";
  json::Value account = *json::parse(R"({"username":"a@example.com","homeAccountId":"h"})");
  const std::string account_text = R"({"username":"a@example.com","homeAccountId":"h"})";

  struct Row {
    const char* name;
    std::function<broker::BrokerResult<json::Value>(const SsoMib&)> call;
    const char* method;
    // Compared as exact text, not as parsed JSON, so a change in member order or spacing fails the
    // row.
    std::string request;
  } rows[] = {
      {"account list", [](const SsoMib& m) { return m.get_accounts(); }, "getAccounts",
       std::string("{\"clientId\":\"") + CLIENT_ID + "\",\"redirectUri\":\"" + id + "\"}"},
      {"broker version", [](const SsoMib& m) { return m.get_broker_version(); },
       "getLinuxBrokerVersion", R"({"msalCppVersion":"5.0.0"})"},
      {"cookie, null account, default scopes, own URL",
       [](const SsoMib& m) {
         // The URL passed here appears only in the outer ssoUrl, while the one inside
         // authParameters stays DEFAULT_SSO_URL. A nullopt scope list selects the default scope,
         // unlike an empty list, which is sent as [].
         return m.acquire_prt_sso_cookie(nullptr, "https://sso.example/x", std::nullopt);
       },
       "acquirePrtSsoCookie",
       "{\"account\":null,\"authParameters\":" + auth_parameters("null", default_scopes) +
           ",\"ssoUrl\":\"https://sso.example/x\"}"},
      {"cookie, empty scope list stays empty",
       [&](const SsoMib& m) { return m.acquire_prt_sso_cookie(account, "", Scopes{}); },
       "acquirePrtSsoCookie",
       "{\"account\":" + account_text +
           ",\"authParameters\":" + auth_parameters(account_text, "[]") + ",\"ssoUrl\":\"\"}"},
      {"token, default scopes",
       [&](const SsoMib& m) { return m.acquire_token_silently(account, std::nullopt); },
       "acquireTokenSilently",
       "{\"account\":" + account_text +
           ",\"authParameters\":" + auth_parameters(account_text, default_scopes) + "}"},
      {"token, scopes in the order given",
       [](const SsoMib& m) {
         return m.acquire_token_silently(nullptr, Scopes{"b", "a"});
       },
       "acquireTokenSilently",
       "{\"account\":null,\"authParameters\":" + auth_parameters("null", R"(["b","a"])") + "}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The log grows over the whole test, so each row is judged by what it adds to this count.
    std::size_t before = broker_.calls().size();
    auto answer = row.call(*mib);
    ASSERT_TRUE(answer) << answer.error().to_string();
    // The broker logs a call before it replies, so once the answer has arrived the line is already
    // in the file.
    auto calls = broker_.calls();
    ASSERT_EQ(calls.size(), before + 1);
    const json::Value& call = calls.back();
    EXPECT_EQ(call["method"], json::Value(row.method));
    EXPECT_EQ(call["protocolVersion"], json::Value(PROTOCOL_VERSION));
    EXPECT_EQ(call["correlationId"], json::Value(id));
    EXPECT_EQ(call["request"], json::Value(row.request));
  }
}

// The 36-character lower-case form of a random (version 4, RFC 4122 variant) UUID.
static bool is_version4_text(const std::string& id) {
  // Checking the length first also keeps the fixed indexes 14 and 19 below within the string.
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13, 18 and 23.
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    char c = id[i];
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Character 14 holds the version. Character 19 starts with the variant bits 10, which leaves 8,
  // 9, a or b as its value.
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST_F(SsoMibTest, OneRandomVersion4IdPerSession) {
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    // The session lives for one pass of the loop, so each pass must produce a new id; the set
    // drops duplicates, and a repeated id would leave fewer than 3.
    auto mib = SsoMib::open();
    ASSERT_TRUE(mib);
    EXPECT_TRUE(is_version4_text(mib->correlation_id())) << mib->correlation_id();
    ids.insert(mib->correlation_id());
    ASSERT_TRUE(mib->get_accounts());
    ASSERT_TRUE(mib->get_broker_version());
  }
  EXPECT_EQ(ids.size(), 3u);
  auto calls = broker_.calls();
  // Three sessions with two calls each make 6, so opening a session must not add a logged call.
  // Stopping here on a mismatch also keeps the i + 1 index below in range.
  ASSERT_EQ(calls.size(), 6u);
  // The calls were made in sequence, so entries 0 and 1, 2 and 3, and 4 and 5 each belong to one
  // session.
  for (std::size_t i = 0; i < calls.size(); i += 2)
    EXPECT_EQ(calls[i]["correlationId"], calls[i + 1]["correlationId"]);
}

}  // namespace
}  // namespace korvanthel::sso
