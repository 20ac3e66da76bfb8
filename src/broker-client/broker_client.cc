// SPDX-License-Identifier: LGPL-2.1-or-later
#include "broker_client/broker_client.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/control_escape.h"
#include "base/errno_text.h"

namespace korvanthel::broker {
namespace {

// sd-bus treats a time-out of 0 as "use the 25 s default"; UINT64_MAX is its "no time-out".
constexpr std::uint64_t kNoTimeout = UINT64_MAX;

// Holds the error that sd_bus_call may fill in. sd_bus_error_free does nothing on an unset error,
// so the destructor fits the success path too. The name and message belong to the error, so they
// must be copied out before the guard's scope ends.
struct BusErrorGuard {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusErrorGuard() { sd_bus_error_free(&error); }
};

// Owns one message reference, which sd-bus writes through the address of the field. Unref accepts
// null, so returning before the message exists needs no special case. A copy would drop the same
// reference twice, so it is used only as a local.
struct MessageRef {
  sd_bus_message* message = nullptr;
  ~MessageRef() { sd_bus_message_unref(message); }
};

// Where sd_bus_open_user looks, for the error text.
std::string describe_session_address() {
  // An empty variable counts as unset. With no address set and XDG_RUNTIME_DIR=/run/user/1000, the
  // text is "unix:path=/run/user/1000/bus", quotes included.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return std::string("\"") + address + "\"";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::string("\"unix:path=") + runtime + "/bus\"";
  return "(none: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)";
}

// The broker's error text goes onto one line of standard error: no line breaks or terminal
// controls (C0, DEL, C1) from outside get through unescaped.
std::string one_line(std::string_view text) {
  std::string out;
  control_escape::append(text, control_escape::Style::Line, out);
  return out;
}

}  // namespace

std::string BrokerError::to_string() const {
  switch (kind) {
    case Kind::Bus: return "D-Bus connection error: " + message;
    case Kind::Method:
      // An error without a message leaves out the second colon, so the line ends with the D-Bus
      // error name.
      return message.empty() ? "D-Bus method error: " + name
                             : "D-Bus method error: " + name + ": " + one_line(message);
    case Kind::Type: return "D-Bus reply type error: " + message;
    case Kind::Failure: return "broker JSON failure: " + message;
  }
  // Reached only if kind holds a value outside the enumerators.
  return message;
}

void BusCloser::operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }

BrokerResult<std::string> IdentityBrokerProxy::call(BrokerMethod method,
                                                    std::string_view protocol_version,
                                                    std::string_view correlation_id,
                                                    std::string_view request) const {
  const std::string name = method.member;
  MessageRef call_message;
  // sd-bus returns failures as negative errno values, hence the -r given to errno_text throughout.
  int r = sd_bus_message_new_method_call(connection_, &call_message.message, BROKER_DESTINATION,
                                         BROKER_PATH, BROKER_INTERFACE, method.member);
  if (r < 0)
    return fail(BrokerError::bus("cannot create the call " + name + ": " + errno_text(-r)));
  // Strings go in as owned copies: the views need not be NUL-terminated.
  const std::string args[] = {std::string(protocol_version), std::string(correlation_id),
                              std::string(request)};
  // The order of the array is the order on the wire; together the three appends give the call the
  // signature "sss".
  for (const std::string& arg : args) {
    r = sd_bus_message_append_basic(call_message.message, 's', arg.c_str());
    if (r < 0)
      return fail(BrokerError::bus("cannot add an argument to " + name + ": " + errno_text(-r)));
  }

  BusErrorGuard error;
  MessageRef reply;
  // Blocks the calling thread until a reply, an error or the loss of the connection.
  r = sd_bus_call(connection_, call_message.message, kNoTimeout, &error.error, &reply.message);
  if (r < 0) {
    // A broken connection closes the bus object; an error reply leaves it open.
    if (sd_bus_is_open(connection_) <= 0 || !sd_bus_error_is_set(&error.error))
      return fail(BrokerError::bus("call " + name + " failed: " + errno_text(-r)));
    // BrokerError takes its own strings, since the guard frees these on return. The null tests are
    // needed because a std::string cannot be built from a null pointer.
    return fail(BrokerError::method(error.error.name ? error.error.name : "",
                                    error.error.message ? error.error.message : ""));
  }

  // The 1 asks for the signature of the whole body, so a reply of two strings gives "ss" and is
  // refused rather than read in part.
  const char* signature = sd_bus_message_get_signature(reply.message, 1);
  if (signature == nullptr || std::strcmp(signature, "s") != 0)
    return fail(BrokerError::type("the reply to " + name + " is not one string (signature \"" +
                                  (signature ? signature : "") + "\")"));
  const char* text = nullptr;
  r = sd_bus_message_read_basic(reply.message, 's', &text);
  // Zero means there was nothing left to read and carries no errno, so EBADMSG stands in for it.
  if (r <= 0)
    return fail(BrokerError::type("cannot read the reply to " + name + ": " +
                                  errno_text(r < 0 ? -r : EBADMSG)));
  // The text points into the reply message, so it is copied before MessageRef releases that.
  return std::string(text);
}

BrokerResult<BrokerClient> BrokerClient::connect() {
  sd_bus* opened = nullptr;
  int r = sd_bus_open_user(&opened);
  if (r < 0)
    return fail(BrokerError::bus("cannot connect to the session bus at " +
                                 describe_session_address() + ": " + errno_text(-r)));
  // Owned from here on, so the failure return below also closes the connection.
  BusConnection bus(opened);
  // Waits for the authentication and the Hello reply, so that a dead bus fails now.
  const char* unique_name = nullptr;
  r = sd_bus_get_unique_name(bus.get(), &unique_name);
  if (r < 0)
    return fail(BrokerError::bus("cannot register with the session bus at " +
                                 describe_session_address() + ": " + errno_text(-r)));
  return BrokerClient(std::move(bus));
}

BrokerResult<IdentityBrokerProxy> BrokerClient::proxy() const {
  if (connection_ == nullptr) return fail(BrokerError::bus("no bus connection"));
  // The proxy holds a bare pointer and must not be used after the connection is closed.
  return IdentityBrokerProxy(connection_.get());
}

BrokerResult<json::Value> BrokerClient::call(BrokerMethod method, std::string_view protocol_version,
                                             std::string_view correlation_id,
                                             const json::Value& request) const {
  auto proxy_result = proxy();
  if (!proxy_result) return fail(std::move(proxy_result).error());
  // Kept in a named local because the proxy takes only a view of it.
  const std::string request_text = json::write_compact(request);
  auto reply = proxy_result->call(method, protocol_version, correlation_id, request_text);
  if (!reply) return fail(std::move(reply).error());
  auto parsed = json::parse(*reply);
  // A reply that arrived but does not parse becomes a Failure, which keeps it apart from the Bus,
  // Method and Type errors passed on unchanged above.
  if (!parsed) return fail(BrokerError::failure(parsed.error().to_string()));
  return std::move(parsed).value();
}

}  // namespace korvanthel::broker
