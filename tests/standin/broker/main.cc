// SPDX-License-Identifier: LGPL-2.1-or-later
// korvanthel-standin-broker: a small real identity broker for tests and the demo.
//
//   --answers FILE   JSON object, one member per method name: its value, written compactly, is the
//                    reply (a method without a member answers {})
//   --log FILE       appends one JSON line per call: method, protocolVersion, correlationId,
//   request
//   --fault KIND     dbus-error | not-string | raw | hang | exit: misbehave on the faulty methods
//   --fault-on NAME  the methods the fault applies to (repeatable; default all four)
//   --raw TEXT       the reply text of the raw fault (sent as is, JSON or not)
//   --error-message TEXT  the message of the dbus-error fault (default names the method)
//   --exit-after N   leave the bus after answering N calls
//   --delay-ms N     wait before every answer
// Prints "ready" on standard output once the broker's name is owned.
#include <fcntl.h>
#include <getopt.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/json.h"
#include "standin/decimal.h"

namespace {

using korvanthel::json::Object;
using korvanthel::json::Value;

struct Options {
  std::string answers_file;
  std::string log_file;
  std::string fault;
  std::set<std::string> fault_on;
  std::string raw;
  std::string error_message;
  long exit_after = 0;
  long delay_ms = 0;
};

struct Broker {
  Options options;
  Value answers;
  long calls = 0;
  bool leaving = false;
};

void append_log(const Broker& broker, const char* method, const char* version,
                const char* correlation, const char* request) {
  if (broker.options.log_file.empty()) return;
  Object line;
  line.insert("method", method);
  line.insert("protocolVersion", version);
  line.insert("correlationId", correlation);
  line.insert("request", request);
  std::string text = korvanthel::json::write_compact(line) + "\n";
  int fd = ::open(broker.options.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, text.data(), text.size()) < 0) std::perror("standin-broker: log");
  ::close(fd);
}

bool faulty(const Broker& broker, const char* method) {
  if (broker.options.fault.empty()) return false;
  return broker.options.fault_on.empty() || broker.options.fault_on.count(method) > 0;
}

int reply_with(sd_bus_message* call, const Broker& broker, const char* method) {
  if (!faulty(broker, method)) {
    const Value* answer =
        broker.answers.is_object() ? broker.answers.as_object().find(method) : nullptr;
    std::string text = answer ? korvanthel::json::write_compact(*answer) : std::string("{}");
    return sd_bus_reply_method_return(call, "s", text.c_str());
  }
  const std::string& fault = broker.options.fault;
  if (fault == "dbus-error" && !broker.options.error_message.empty())
    return sd_bus_reply_method_errorf(call, "com.microsoft.identity.broker1.Error.StandIn", "%s",
                                      broker.options.error_message.c_str());
  if (fault == "dbus-error")
    return sd_bus_reply_method_errorf(call, "com.microsoft.identity.broker1.Error.StandIn",
                                      "stand-in broker refuses %s", method);
  if (fault == "not-string") return sd_bus_reply_method_return(call, "i", 42);
  if (fault == "raw") return sd_bus_reply_method_return(call, "s", broker.options.raw.c_str());
  if (fault == "exit") _exit(0);
  return 1;  // hang: never answer
}

int on_call(sd_bus_message* call, void* userdata, sd_bus_error*) {
  auto* broker = static_cast<Broker*>(userdata);
  const char* method = sd_bus_message_get_member(call);
  const char *version = nullptr, *correlation = nullptr, *request = nullptr;
  int r = sd_bus_message_read(call, "sss", &version, &correlation, &request);
  if (r < 0) return r;
  append_log(*broker, method, version, correlation, request);
  if (broker->options.delay_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(broker->options.delay_ms));
  r = reply_with(call, *broker, method);
  ++broker->calls;
  if (broker->options.exit_after > 0 && broker->calls >= broker->options.exit_after)
    broker->leaving = true;
  return r;
}

constexpr const char* kInterface = "com.microsoft.identity.Broker1";
constexpr const char* kMethods[] = {"getAccounts", "getLinuxBrokerVersion", "acquirePrtSsoCookie",
                                    "acquireTokenSilently"};

// A plain object callback rather than a vtable: sd-bus would refuse a reply whose signature differs
// from a vtable's, and the not-string fault needs exactly that.
int on_message(sd_bus_message* message, void* userdata, sd_bus_error* error) {
  for (const char* method : kMethods) {
    if (sd_bus_message_is_method_call(message, kInterface, method) <= 0) continue;
    if (sd_bus_message_has_signature(message, "sss") <= 0)
      return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "expected three strings");
    return on_call(message, userdata, error);
  }
  return 0;  // not ours: sd-bus answers with its unknown-method error
}

bool load_answers(Broker& broker) {
  if (broker.options.answers_file.empty()) return true;
  std::ifstream in(broker.options.answers_file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "standin-broker: cannot read %s\n", broker.options.answers_file.c_str());
    return false;
  }
  auto parsed = korvanthel::json::parse(text.str());
  if (!parsed || !parsed->is_object()) {
    std::fprintf(stderr, "standin-broker: %s is not a JSON object\n",
                 broker.options.answers_file.c_str());
    return false;
  }
  broker.answers = std::move(parsed).value();
  return true;
}

int serve(Broker& broker) {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) {
    std::fprintf(stderr, "standin-broker: cannot open the session bus: %s\n", std::strerror(-r));
    return 1;
  }
  r = sd_bus_add_object(bus, nullptr, "/com/microsoft/identity/broker1", on_message, &broker);
  if (r >= 0) r = sd_bus_request_name(bus, "com.microsoft.identity.broker1", 0);
  if (r < 0) {
    std::fprintf(stderr, "standin-broker: cannot serve the broker: %s\n", std::strerror(-r));
    sd_bus_unref(bus);
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  while (!broker.leaving) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r == 0) r = sd_bus_wait(bus, UINT64_MAX);
    if (r < 0 && r != -EINTR) break;
  }
  sd_bus_flush_close_unref(bus);
  return r < 0 ? 1 : 0;
}

int usage_error(const std::string& text) {
  std::fprintf(stderr,
               "korvanthel-standin-broker: %s\n"
               "usage: korvanthel-standin-broker [--answers FILE] [--log FILE] [--fault KIND]\n"
               "  [--fault-on NAME]... [--raw TEXT] [--error-message TEXT] [--exit-after N]\n"
               "  [--delay-ms N]\n",
               text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Broker broker;
  Options& options = broker.options;
  static const std::set<std::string> kFaults = {"dbus-error", "not-string", "raw", "hang", "exit"};
  enum : int { kAnswers = 256, kLog, kFault, kFaultOn, kRaw, kErrorMessage, kExitAfter, kDelay };
  static const option kOptions[] = {
      {"answers", required_argument, nullptr, kAnswers},
      {"log", required_argument, nullptr, kLog},
      {"fault", required_argument, nullptr, kFault},
      {"fault-on", required_argument, nullptr, kFaultOn},
      {"raw", required_argument, nullptr, kRaw},
      {"error-message", required_argument, nullptr, kErrorMessage},
      {"exit-after", required_argument, nullptr, kExitAfter},
      {"delay-ms", required_argument, nullptr, kDelay},
      {nullptr, 0, nullptr, 0},
  };
  int choice;
  while ((choice = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
    switch (choice) {
      case kAnswers: options.answers_file = optarg; break;
      case kLog: options.log_file = optarg; break;
      case kFault:
        if (kFaults.count(optarg) == 0) return usage_error(std::string("unknown fault ") + optarg);
        options.fault = optarg;
        break;
      case kFaultOn: options.fault_on.insert(optarg); break;
      case kRaw: options.raw = optarg; break;
      case kErrorMessage: options.error_message = optarg; break;
      case kExitAfter:
        if (!korvanthel::standin::parse_decimal(optarg, options.exit_after))
          return usage_error(std::string("not a number: ") + optarg);
        break;
      case kDelay:
        if (!korvanthel::standin::parse_decimal(optarg, options.delay_ms))
          return usage_error(std::string("not a number: ") + optarg);
        break;
      default: return usage_error("unknown option");
    }
  }
  if (optind != argc) return usage_error(std::string("unexpected argument: ") + argv[optind]);
  if (!load_answers(broker)) return 1;
  return serve(broker);
}
