// SPDX-License-Identifier: LGPL-2.1-or-later
// korvanthel-bench-frame-memory [MB]: brelvane's peak memory for one large frame of small JSON
// values (default 50 MB), one brelvane process per shape of value, on a private session bus with
// the stand-in broker. The frame is an unknown command, so brelvane reads it whole, answers
// "Invalid request" and waits for the next one; its peak resident size (VmHWM) is then read and
// set against the frame's size.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sso/harness.h"

namespace {

using korvanthel::testing::sso::Child;
using korvanthel::testing::sso::frame;
using korvanthel::testing::sso::read_frame;
using korvanthel::testing::sso::SessionBus;

// Peak resident size of a live process, in bytes.
double peak_rss(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  }
  return 0;
}

struct Shape {
  const char* name;
  const char* element;
};

std::string payload_of(const Shape& shape, std::size_t bytes) {
  std::string text = R"({"command":"noSuchCommand","values":[)";
  const std::string element = shape.element;
  const std::size_t count = (bytes - text.size()) / (element.size() + 1);
  text.reserve(bytes + element.size() + 4);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += element;
  }
  text += "]}";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 50;
  const auto bytes = static_cast<std::size_t>(std::max(1.0, megabytes) * 1e6);
  SessionBus bus;
  korvanthel::testing::TempDir dir;
  std::string answers = dir.write("answers.json", "{}");
  Child broker({korvanthel::testing::sso::kStandinBroker, "--answers", answers}, bus.env(), false);
  if (broker.read_stdout_line() != "ready") {
    std::fprintf(stderr, "stand-in broker did not start: %s\n", broker.stderr_text().c_str());
    return 1;
  }

  const Shape shapes[] = {
      {"integers (0)", "0"},
      {"null", "null"},
      {"empty strings", R"("")"},
      {"strings of 4 bytes", R"("abcd")"},
      {"strings of 8 bytes", R"("abcdefgh")"},
      {"doubles (0.1)", "0.1"},
      {"large integers (2^64-1)", "18446744073709551615"},
      {"empty arrays", "[]"},
      {"empty objects", "{}"},
      {"arrays of one integer", "[0]"},
      {"objects of one member", R"({"a":1})"},
      {"user-like objects",
       R"({"name":"alice@example.com","uid":1000,"gid":1000,"shell":"/bin/sh"})"},
  };
  std::printf(
      "one frame of about %.0f MB per brelvane process; peak RSS is VmHWM after the answer\n",
      static_cast<double>(bytes) / 1e6);
  std::printf("%-26s %9s %10s %11s %8s\n", "values", "frame MB", "before MB", "peak MB",
              "peak/frame");
  for (const Shape& shape : shapes) {
    const std::string request = frame(payload_of(shape, bytes));
    Child host({korvanthel::testing::sso::kBrelvane}, bus.env());
    if (!read_frame(host)) {
      std::fprintf(stderr, "brelvane did not come online: %s\n", host.stderr_text().c_str());
      return 1;
    }
    const double before = peak_rss(host.pid());
    host.write_stdin(request);
    if (!read_frame(host)) {
      std::fprintf(stderr, "no answer for %s: %s\n", shape.name, host.stderr_text().c_str());
      return 1;
    }
    const double peak = peak_rss(host.pid());
    host.close_stdin();
    host.wait();
    const double size = static_cast<double>(request.size() - 4);
    std::printf("%-26s %9.1f %10.1f %11.1f %8.1f\n", shape.name, size / 1e6, before / 1e6,
                peak / 1e6, peak / size);
  }
  return 0;
}
