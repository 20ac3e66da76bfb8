// SPDX-License-Identifier: LGPL-2.1-or-later
// The identity broker's D-Bus client: one session-bus connection and a proxy per call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/result.h"

struct sd_bus;

namespace korvanthel::broker {

inline constexpr const char* BROKER_DESTINATION = "com.microsoft.identity.broker1";
inline constexpr const char* BROKER_PATH = "/com/microsoft/identity/broker1";
inline constexpr const char* BROKER_INTERFACE = "com.microsoft.identity.Broker1";

struct BrokerError {
  enum class Kind {
    Bus,      // no usable bus: address, connection, authentication, socket I/O
    Method,   // the bus or the broker answered with a D-Bus error
    Type,     // the reply body is not one string
    Failure,  // the request could not be written as JSON, or the reply is not JSON
  };

  Kind kind = Kind::Bus;
  std::string name;     // the D-Bus error name (Method only)
  std::string message;  // the description; for Method the error's own message, possibly empty

  static BrokerError bus(std::string message) { return {Kind::Bus, {}, std::move(message)}; }
  static BrokerError method(std::string name, std::string message) {
    return {Kind::Method, std::move(name), std::move(message)};
  }
  static BrokerError type(std::string message) { return {Kind::Type, {}, std::move(message)}; }
  static BrokerError failure(std::string message) {
    return {Kind::Failure, {}, std::move(message)};
  }

  // Kind and content, for the one failure line of the program.
  std::string to_string() const;
};

template <class T>
using BrokerResult = Result<T, BrokerError>;

// One of the broker methods brelvane calls; every one takes three strings (protocol version,
// correlation id, request) and answers with one string.
struct BrokerMethod {
  const char* member;  // the D-Bus method name
};

namespace methods {
inline constexpr BrokerMethod get_accounts{"getAccounts"};
inline constexpr BrokerMethod get_linux_broker_version{"getLinuxBrokerVersion"};
inline constexpr BrokerMethod acquire_prt_sso_cookie{"acquirePrtSsoCookie"};
inline constexpr BrokerMethod acquire_token_silently{"acquireTokenSilently"};
}  // namespace methods

// Closes a session-bus connection the way its owner should: what is queued is flushed first.
struct BusCloser {
  void operator()(sd_bus* bus) const;
};
using BusConnection = std::unique_ptr<sd_bus, BusCloser>;

// The broker object (BROKER_DESTINATION, BROKER_PATH, BROKER_INTERFACE) on a connection it
// borrows. There is no property cache, so making one never talks to the bus.
class IdentityBrokerProxy {
 public:
  explicit IdentityBrokerProxy(sd_bus* connection) : connection_(connection) {}

  // Calls the method with the three strings and waits for its reply without a time limit.
  BrokerResult<std::string> call(BrokerMethod method, std::string_view protocol_version,
                                 std::string_view correlation_id, std::string_view request) const;

 private:
  sd_bus* connection_;
};

// Owns the session-bus connection for the life of a broker session.
class BrokerClient {
 public:
  // Opens the user's session bus (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus) and
  // completes the authentication and Hello, so that a bus that cannot be used fails here.
  static BrokerResult<BrokerClient> connect();

  // A proxy on this client's connection; fails only for a client that was moved from.
  BrokerResult<IdentityBrokerProxy> proxy() const;

  // The one call path of every method: the request written as compact JSON, the method called
  // through a fresh proxy, the reply read as one JSON value.
  BrokerResult<json::Value> call(BrokerMethod method, std::string_view protocol_version,
                                 std::string_view correlation_id, const json::Value& request) const;

 private:
  explicit BrokerClient(BusConnection connection) : connection_(std::move(connection)) {}

  BusConnection connection_;
};

}  // namespace korvanthel::broker
