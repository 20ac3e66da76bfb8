// SPDX-License-Identifier: LGPL-2.1-or-later
// Prints the decisions of a lookup (base/trace.h) and every log event of the module's components
// as lines on a stream, with control characters escaped: names come from the daemon and files.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace korvanthel::check {

// Installs the trace observer and the log sink for its lifetime. One at a time.
class TracePrinter {
 public:
  explicit TracePrinter(std::ostream& out);
  ~TracePrinter();
  TracePrinter(const TracePrinter&) = delete;
  TracePrinter& operator=(const TracePrinter&) = delete;

  void line(std::string_view topic, std::string_view text);

  // Whether some exchange of the lookup got no well-formed answer: no connection, a failed call,
  // or an answer of a kind that does not answer its request.
  bool daemon_failed() const { return daemon_failed_; }

 private:
  void watch_daemon(std::string_view text);

  std::ostream& out_;
  bool daemon_failed_ = false;
  std::string expected_answer_;  // the variant that answers the last request
};

// The text as valid UTF-8 on one line: controls (C0, DEL, C1) as \n, \r, \t or \u{X}, and a
// backslash doubled.
std::string printable(std::string_view text);

}  // namespace korvanthel::check
