// SPDX-License-Identifier: LGPL-2.1-or-later
#include "check/findings.h"

namespace korvanthel::check {

// Any value other than Error reads as a warning.
const char* severity_name(Severity severity) {
  return severity == Severity::Error ? "error" : "warning";
}

std::string finding_line(const Finding& finding) {
  std::string where =
      finding.line == 0 ? finding.file : finding.file + ":" + std::to_string(finding.line);
  return where + ": " + severity_name(finding.severity) + ": " + finding.text;
}

std::string findings_summary(std::size_t errors, std::size_t warnings) {
  if (errors == 0 && warnings == 0) return "no findings";
  // Only a count of exactly 1 takes the singular. A zero side is dropped by the returns below, so
  // 1 and 2 give "1 error, 2 warnings", and 0 and 2 give "2 warnings".
  auto counted = [](std::size_t n, const char* one, const char* more) {
    return std::to_string(n) + " " + (n == 1 ? one : more);
  };
  if (warnings == 0) return counted(errors, "error", "errors");
  if (errors == 0) return counted(warnings, "warning", "warnings");
  return counted(errors, "error", "errors") + ", " + counted(warnings, "warning", "warnings");
}

}  // namespace korvanthel::check
