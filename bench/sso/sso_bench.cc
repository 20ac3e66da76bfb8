// SPDX-License-Identifier: LGPL-2.1-or-later
// korvanthel-bench-sso [REQUESTS]: on a private session bus with the stand-in broker,
//  1. REQUESTS (default 1000) "getVersion" requests through one brelvane process, one at a time;
//  2. the same number of getLinuxBrokerVersion calls made directly with sd-bus, with the same
//     arguments, each reply parsed as JSON like brelvane does;
//  3. brelvane's start-up to the "online" frame, over 50 starts.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "sso/harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using korvanthel::testing::sso::Child;
using korvanthel::testing::sso::frame;
using korvanthel::testing::sso::read_frame;
using korvanthel::testing::sso::SessionBus;

// The floating-point duration keeps fractions of a microsecond: 1500 ns gives 1.5, where an
// integer count would give 1.
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
  double mean, p50, p99, min;
};

// Takes its own copy, so sorting leaves the caller's order alone. The samples must not be empty:
// size() - 1 and front() both rely on at least one.
Figures summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  double sum = 0;
  for (double s : samples) sum += s;
  // The rank is cut down to a whole index, with no interpolation. For 1000 samples p50 reads index
  // 499 (from 499.5) and p99 index 989; for 50 samples p99 reads index 48, the second largest.
  auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
  return {sum / samples.size(), at(0.5), at(0.99), samples.front()};
}

void print(const char* what, const Figures& f) {
  std::printf("%-44s mean %9.1f us  p50 %9.1f us  p99 %9.1f us  min %9.1f us\n", what, f.mean,
              f.p50, f.p99, f.min);
}

// Reads the first frame before any timing, so start-up cost stays out of these samples.
std::vector<double> through_brelvane(const SessionBus& bus, int requests) {
  Child host({korvanthel::testing::sso::kBrelvane}, bus.env());
  if (!read_frame(host)) {
    std::fprintf(stderr, "brelvane did not come online: %s\n", host.stderr_text().c_str());
    std::exit(1);
  }
  const std::string request = frame(R"({"command":"getVersion"})");
  std::vector<double> samples;
  for (int i = 0; i < requests; ++i) {
    auto start = Clock::now();
    // Writing one frame and then waiting for its answer keeps a single request in flight, so each
    // sample is a full round trip and not a throughput figure.
    host.write_stdin(request);
    if (!read_frame(host)) {
      std::fprintf(stderr, "no answer: %s\n", host.stderr_text().c_str());
      std::exit(1);
    }
    samples.push_back(micros(Clock::now() - start));
  }
  host.close_stdin();
  host.wait();
  return samples;
}

std::vector<double> direct_sd_bus(const SessionBus& bus, int calls) {
  // sd_bus_open_user takes its address from this variable, so it must be set first; the final 1
  // replaces a value inherited from the user's own session.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  sd_bus* connection = nullptr;
  if (sd_bus_open_user(&connection) < 0) std::exit(1);
  const std::string body = R"({"msalCppVersion":"5.0.0"})";
  std::vector<double> samples;
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(connection, "com.microsoft.identity.broker1",
                               "/com/microsoft/identity/broker1", "com.microsoft.identity.Broker1",
                               "getLinuxBrokerVersion", &error, &reply, "sss", "0.0",
                               "00000000-0000-4000-8000-000000000000", body.c_str());
    const char* text = nullptr;
    // The order matters: the reply is read only if the call succeeded, and parsed only if a string
    // came out. The text belongs to the reply, so parsing must come before the unref below.
    if (r < 0 || sd_bus_message_read(reply, "s", &text) < 0 || !korvanthel::json::parse(text)) {
      std::fprintf(stderr, "direct call failed: %s\n", error.message ? error.message : "");
      std::exit(1);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    // The clock is read after the releases, so freeing the reply counts towards the direct figure.
    samples.push_back(micros(Clock::now() - start));
  }
  sd_bus_flush_close_unref(connection);
  return samples;
}

std::vector<double> start_up(const SessionBus& bus, int starts) {
  std::vector<double> samples;
  for (int i = 0; i < starts; ++i) {
    // Started before the child is constructed, so launching the process is part of the sample;
    // closing and waiting for it come after the sample is taken.
    auto start = Clock::now();
    Child host({korvanthel::testing::sso::kBrelvane}, bus.env());
    if (!read_frame(host)) std::exit(1);
    samples.push_back(micros(Clock::now() - start));
    host.close_stdin();
    host.wait();
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, so "abc", "0" and "-5" all end up as 1000, which also
  // keeps summarise() from getting an empty list.
  int requests = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (requests <= 0) requests = 1000;
  // Declared before the broker, and so destroyed after it: the bus and the answers directory
  // outlast the process that uses them.
  SessionBus bus;
  korvanthel::testing::TempDir dir;
  std::string answers =
      dir.write("answers.json", R"({"getLinuxBrokerVersion":{"linuxBrokerVersion":"2.0.1"}})");
  Child broker({korvanthel::testing::sso::kStandinBroker, "--answers", answers}, bus.env(), false);
  // Waiting for this line keeps the first calls from racing the broker's start.
  if (broker.read_stdout_line() != "ready") {
    std::fprintf(stderr, "stand-in broker did not start: %s\n", broker.stderr_text().c_str());
    return 1;
  }

  // One warm-up round of each, so that neither side pays for first-use costs in the figures.
  through_brelvane(bus, 50);
  direct_sd_bus(bus, 50);

  Figures host = summarise(through_brelvane(bus, requests));
  Figures direct = summarise(direct_sd_bus(bus, requests));
  std::printf("%d requests, one at a time, private dbus-daemon, stand-in broker\n", requests);
  print("brelvane (frame in, D-Bus call, frame out)", host);
  print("direct sd-bus call (+ JSON parse of reply)", direct);
  // Ratios of the two summaries, not of paired requests, since the two series run one after the
  // other.
  std::printf("ratio brelvane / direct: mean %.2f  p50 %.2f\n", host.mean / direct.mean,
              host.p50 / direct.p50);
  print("start-up to the \"online\" frame (50 starts)", summarise(start_up(bus, 50)));
  return 0;
}
