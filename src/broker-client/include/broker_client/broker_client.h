// The identity broker's D-Bus client: one session-bus connection and a typed proxy per call.
#pragma once

#include <string>
#include <string_view>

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

class IdentityBrokerProxy;

// Presets of a proxy; build() makes it. Nothing is sent on the bus.
class ProxyBuilder {
 public:
  explicit ProxyBuilder(sd_bus* connection) : connection_(connection) {}
  ProxyBuilder& destination(std::string value) { destination_ = std::move(value); return *this; }
  ProxyBuilder& path(std::string value) { path_ = std::move(value); return *this; }
  ProxyBuilder& interface(std::string value) { interface_ = std::move(value); return *this; }
  BrokerResult<IdentityBrokerProxy> build() const;

 private:
  sd_bus* connection_;
  std::string destination_;
  std::string path_;
  std::string interface_;
};

// A typed view of the broker object. Borrows the connection, which must outlive it. There is no
// property cache, so making one never talks to the bus.
class IdentityBrokerProxy {
 public:
  static ProxyBuilder builder(sd_bus* connection);

  BrokerResult<std::string> get_accounts(std::string_view protocol_version,
                                         std::string_view correlation_id,
                                         std::string_view request) const;
  BrokerResult<std::string> get_linux_broker_version(std::string_view protocol_version,
                                                     std::string_view correlation_id,
                                                     std::string_view request) const;
  BrokerResult<std::string> acquire_prt_sso_cookie(std::string_view protocol_version,
                                                   std::string_view correlation_id,
                                                   std::string_view request) const;
  BrokerResult<std::string> acquire_token_silently(std::string_view protocol_version,
                                                   std::string_view correlation_id,
                                                   std::string_view request) const;

  const std::string& destination() const { return destination_; }
  const std::string& path() const { return path_; }
  const std::string& interface() const { return interface_; }

 private:
  friend class ProxyBuilder;
  IdentityBrokerProxy(sd_bus* connection, std::string destination, std::string path,
                      std::string interface)
      : connection_(connection),
        destination_(std::move(destination)),
        path_(std::move(path)),
        interface_(std::move(interface)) {}

  // Calls method (signature sss -> s) and waits without a time limit.
  BrokerResult<std::string> call(const char* method, std::string_view protocol_version,
                                 std::string_view correlation_id, std::string_view request) const;

  sd_bus* connection_;
  std::string destination_;
  std::string path_;
  std::string interface_;
};

// Owns the session-bus connection for the life of a broker session.
class BrokerClient {
 public:
  // Opens the user's session bus (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus) and
  // completes the authentication and Hello, so that a bus that cannot be used fails here.
  static BrokerResult<BrokerClient> connect();

  ~BrokerClient();
  BrokerClient(BrokerClient&& other) noexcept;
  BrokerClient& operator=(BrokerClient&& other) noexcept;
  BrokerClient(const BrokerClient&) = delete;
  BrokerClient& operator=(const BrokerClient&) = delete;

  BrokerResult<IdentityBrokerProxy> proxy() const;

  BrokerResult<json::Value> get_accounts(std::string_view protocol_version,
                                         std::string_view correlation_id,
                                         const json::Value& request) const;
  BrokerResult<json::Value> get_linux_broker_version(std::string_view protocol_version,
                                                     std::string_view correlation_id,
                                                     const json::Value& request) const;
  BrokerResult<json::Value> acquire_prt_sso_cookie(std::string_view protocol_version,
                                                   std::string_view correlation_id,
                                                   const json::Value& request) const;
  BrokerResult<json::Value> acquire_token_silently(std::string_view protocol_version,
                                                   std::string_view correlation_id,
                                                   const json::Value& request) const;

 private:
  using ProxyMethod = BrokerResult<std::string> (IdentityBrokerProxy::*)(
      std::string_view, std::string_view, std::string_view) const;

  explicit BrokerClient(sd_bus* connection) : connection_(connection) {}
  BrokerResult<json::Value> invoke(ProxyMethod method, std::string_view protocol_version,
                                   std::string_view correlation_id,
                                   const json::Value& request) const;

  sd_bus* connection_ = nullptr;
};

}  // namespace korvanthel::broker
