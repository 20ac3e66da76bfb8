// SPDX-License-Identifier: LGPL-2.1-or-later
// What the configuration check finds, and how grave each finding is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvanthel::check {

// An error: the module will not do what the files say (the check exits 1). A warning: advice, or
// the state of something that is no part of the configuration, such as the daemon (exit 0).
enum class Severity { Error, Warning };

// One finding where it stands: file is a path (a configuration file, the user map, the socket),
// line 0 when no line applies.
struct Finding {
  Severity severity = Severity::Error;
  std::string file;
  std::size_t line = 0;
  std::string text;
};

const char* severity_name(Severity severity);  // "error", "warning"

// "file:line: text", or "file: text" where no line applies.
std::string finding_line(const Finding& finding);

// "no findings", "1 error", "2 errors, 1 warning".
std::string findings_summary(std::size_t errors, std::size_t warnings);

// Collects findings: each is made by error() or warning(), the one place that sets its severity.
class Findings {
 public:
  void error(std::string file, std::size_t line, std::string text) {
    add(Severity::Error, std::move(file), line, std::move(text));
  }
  void warning(std::string file, std::size_t line, std::string text) {
    add(Severity::Warning, std::move(file), line, std::move(text));
  }
  void add(Severity severity, std::string file, std::size_t line, std::string text) {
    list_.push_back({severity, std::move(file), line, std::move(text)});
  }
  const std::vector<Finding>& list() const { return list_; }
  std::vector<Finding> take() { return std::move(list_); }

 private:
  std::vector<Finding> list_;
};

}  // namespace korvanthel::check
