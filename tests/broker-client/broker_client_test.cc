// SPDX-License-Identifier: LGPL-2.1-or-later
// The broker client against a private dbus-daemon and the stand-in broker.
#include "broker_client/broker_client.h"

#include <stdlib.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "sso/harness.h"

namespace korvanthel::broker {
namespace {

using testing::TempDir;
using testing::sso::SessionBus;
using testing::sso::StandinBroker;

// Points this process's session bus at a private one for the life of the test.
class BrokerClientTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1); }
  void TearDown() override { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

  static json::Value answers() {
    return *json::parse(R"({"getAccounts":{"accounts":[{"id":1}]},"getLinuxBrokerVersion":"1.0"})");
  }

  SessionBus bus_;
};

std::string describe(const BrokerResult<json::Value>& result) {
  if (result) return "value " + json::write_compact(*result);
  const BrokerError& e = result.error();
  const char* kinds[] = {"bus", "method", "type", "failure"};
  return std::string(kinds[static_cast<int>(e.kind)]) + " [" + e.name + "] " + e.message;
}

TEST_F(BrokerClientTest, RepliesAndFaults) {
  struct Row {
    const char* name;
    std::vector<std::string> broker_args;
    std::string expected;
  } rows[] = {
      {"JSON answer", {}, R"(value {"accounts":[{"id":1}]})"},
      {"the string null is the null value", {"--fault", "raw", "--raw", "null"}, "value null"},
      {"empty reply",
       {"--fault", "raw", "--raw", ""},
       "failure [] EOF while parsing a value at line 1 column 0"},
      {"reply not JSON",
       {"--fault", "raw", "--raw", "<html>"},
       "failure [] expected value at line 1 column 1"},
      {"D-Bus error reply",
       {"--fault", "dbus-error"},
       "method [com.microsoft.identity.broker1.Error.StandIn] stand-in broker refuses getAccounts"},
      {"reply not a string",
       {"--fault", "not-string"},
       "type [] the reply to getAccounts is not one string (signature \"i\")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StandinBroker broker(bus_, answers(), row.broker_args);
    auto client = BrokerClient::connect();
    ASSERT_TRUE(client) << client.error().to_string();
    EXPECT_EQ(describe(client->call(methods::get_accounts, "0.0", "id", json::Object{})),
              row.expected);
  }
}

TEST_F(BrokerClientTest, BrokerMissingOrGone) {
  auto client = BrokerClient::connect();
  ASSERT_TRUE(client);
  auto result = client->call(methods::get_accounts, "0.0", "id", json::Object{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, BrokerError::Kind::Method);
  EXPECT_EQ(result.error().name, "org.freedesktop.DBus.Error.ServiceUnknown");
  EXPECT_NE(result.error().message, "");

  // A broker that leaves in the middle of a call: the bus answers for it.
  StandinBroker broker(bus_, answers(), {"--fault", "exit"});
  result = client->call(methods::get_linux_broker_version, "0.0", "id", json::Object{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, BrokerError::Kind::Method);
  EXPECT_EQ(result.error().name, "org.freedesktop.DBus.Error.NoReply");
}

// The three arguments in order, the request as compact JSON in insertion order, and each of the
// four operations on its own method.
TEST_F(BrokerClientTest, SendsThreeStringsToTheNamedMethod) {
  StandinBroker broker(bus_, answers());
  auto client = BrokerClient::connect();
  ASSERT_TRUE(client);
  json::Object request;
  request.insert("z", json::Array{true, "é\n"});
  request.insert("a", json::Object{});
  EXPECT_TRUE(client->call(methods::get_accounts, "0.0", "c-1", request));
  EXPECT_TRUE(client->call(methods::get_linux_broker_version, "0.1", "c-2", request));
  EXPECT_TRUE(client->call(methods::acquire_prt_sso_cookie, "0.2", "c-3", request));
  EXPECT_TRUE(client->call(methods::acquire_token_silently, "0.3", "c-4", request));

  const char* methods[] = {"getAccounts", "getLinuxBrokerVersion", "acquirePrtSsoCookie",
                           "acquireTokenSilently"};
  auto calls = broker.calls();
  ASSERT_EQ(calls.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(methods[i]);
    EXPECT_EQ(calls[i]["method"], json::Value(methods[i]));
    EXPECT_EQ(calls[i]["protocolVersion"], json::Value("0." + std::to_string(i)));
    EXPECT_EQ(calls[i]["correlationId"], json::Value("c-" + std::to_string(i + 1)));
    EXPECT_EQ(calls[i]["request"], json::Value("{\"z\":[true,\"é\\n\"],\"a\":{}}"));
  }
}

TEST_F(BrokerClientTest, FindsTheBus) {
  TempDir empty;
  struct Row {
    const char* name;
    const char* address;  // nullptr: unset
    std::string runtime_dir;
    bool connects;
  } rows[] = {
      {"address variable", bus_.address().c_str(), empty.path(), true},
      {"runtime directory's bus socket", nullptr, bus_.runtime_dir(), true},
      {"no address, empty runtime directory", nullptr, empty.path(), false},
      {"address of a socket that does not exist", "unix:path=/nonexistent/bus", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string address = row.address ? row.address : "";
    if (row.address)
      setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", row.runtime_dir.c_str(), 1);
    auto client = BrokerClient::connect();
    EXPECT_EQ(client.ok(), row.connects);
    if (!client) {
      EXPECT_EQ(client.error().kind, BrokerError::Kind::Bus);
      EXPECT_EQ(client.error().to_string().rfind("D-Bus connection error: cannot connect", 0), 0u)
          << client.error().to_string();
    }
  }
  unsetenv("XDG_RUNTIME_DIR");
}

// Watches every message on the bus, as busctl monitor does.
class BusMonitor {
 public:
  explicit BusMonitor(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_monitor(bus_, 1);
    sd_bus_set_bus_client(bus_, 1);
    EXPECT_GE(sd_bus_start(bus_), 0);
    sd_bus_message* call = nullptr;
    sd_bus_message_new_method_call(bus_, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    sd_bus_message_append_strv(call, nullptr);
    sd_bus_message_append(call, "u", 0u);
    EXPECT_GE(sd_bus_call(bus_, call, 0, nullptr, nullptr), 0);
    sd_bus_message_unref(call);
  }
  ~BusMonitor() { sd_bus_flush_close_unref(bus_); }

  // "interface.member" of each method call seen, until an error reply arrives.
  std::vector<std::string> calls_until_error() {
    std::vector<std::string> calls;
    for (int waits = 0; waits < 50;) {
      sd_bus_message* m = nullptr;
      int r = sd_bus_process(bus_, &m);
      if (r < 0) break;
      if (m == nullptr) {
        if (r == 0) {
          sd_bus_wait(bus_, 100000);
          ++waits;
        }
        continue;
      }
      bool done = sd_bus_message_is_method_error(m, nullptr) > 0;
      if (sd_bus_message_is_method_call(m, nullptr, nullptr) > 0)
        calls.push_back(std::string(sd_bus_message_get_interface(m)) + "." +
                        sd_bus_message_get_member(m));
      sd_bus_message_unref(m);
      if (done) break;
    }
    return calls;
  }

 private:
  sd_bus* bus_ = nullptr;
};

// Connecting says Hello and nothing else; proxies send nothing; an operation's first message is
// its method call.
TEST_F(BrokerClientTest, OnlyTheMethodCallGoesOnTheBus) {
  BusMonitor monitor(bus_.address());
  auto client = BrokerClient::connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->proxy());
  ASSERT_TRUE(client->proxy());
  // Nobody owns the broker's name.
  EXPECT_FALSE(client->call(methods::get_accounts, "0.0", "id", json::Object{}));
  EXPECT_EQ(monitor.calls_until_error(),
            (std::vector<std::string>{"org.freedesktop.DBus.Hello",
                                      "com.microsoft.identity.Broker1.getAccounts"}));
}

// The client owns its connection: a moved-to client calls on it, a moved-from one has none.
TEST_F(BrokerClientTest, TheConnectionMovesWithTheClient) {
  StandinBroker broker(bus_, answers());
  auto client = BrokerClient::connect();
  ASSERT_TRUE(client);
  BrokerClient moved = std::move(*client);
  EXPECT_EQ(describe(moved.call(methods::get_linux_broker_version, "0.0", "id", json::Object{})),
            "value \"1.0\"");
  // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from client is what is tested
  EXPECT_EQ(describe(client->call(methods::get_accounts, "0.0", "id", json::Object{})),
            "bus [] no bus connection");
  EXPECT_EQ(broker.calls().size(), 1u);
}

// The call has no time limit of its own, so only the bus going away ends a call that is not
// answered: that is a bus error, not a method error.
TEST_F(BrokerClientTest, ConnectionLostDuringACall) {
  StandinBroker broker(bus_, answers(), {"--fault", "hang"});
  auto client = BrokerClient::connect();
  ASSERT_TRUE(client);
  std::thread killer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bus_.stop();
  });
  auto result = client->call(methods::get_accounts, "0.0", "id", json::Object{});
  killer.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, BrokerError::Kind::Bus) << result.error().to_string();
}

}  // namespace
}  // namespace korvanthel::broker
