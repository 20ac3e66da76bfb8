// SPDX-License-Identifier: LGPL-2.1-or-later
#include "check/report_json.h"

#include <cstdio>

#include "base/json.h"
#include "base/unicode.h"
#include "cache/freshness.h"

namespace korvanthel::check {
namespace {

// Paths and names as valid UTF-8, whatever bytes the file system or the cache holds.
json::Value text(std::string_view bytes) { return json::Value(unicode::decode_lossy(bytes)); }

// Ends each report, the error form of the cache listing included. The escapes go in after the
// writer has run: put into a string value earlier, their backslash would itself be escaped and the
// reader would get the six characters instead of the control.
std::string document(const json::Object& object) {
  return terminal_safe_json(json::write_pretty(json::Value(object))) + "\n";
}

// An absent id becomes null and not 0, since 0 is a real id (root) and is written as a number.
json::Value optional_id(const std::optional<std::uint32_t>& id) {
  return id ? json::Value(std::uint64_t{*id}) : json::Value(nullptr);
}

}  // namespace

std::string terminal_safe_json(std::string_view text) {
  std::string out;
  // Only a lower bound: an escape takes six bytes where DEL took one and a C1 control two, so the
  // string may still grow.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // U+0080..U+009F are the two bytes 0xC2 0x80..0x9F in UTF-8; JSON's structure is ASCII, so
    // these stand only inside strings, where an escape means the same character.
    if (byte == 0x7F ||
        (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F)) {
      unsigned code = byte == 0x7F ? 0x7Fu : static_cast<unsigned char>(text[++i]);
      // An escape is six characters and the terminating NUL, and code is at most 0x9F, so four
      // digits hold it.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", code);
      out += escape;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string config_report_json(const ConfigReport& report) {
  json::Object object;
  object.insert("candidate", report.candidate ? text(*report.candidate) : json::Value(nullptr));
  json::Array files;
  for (const std::string& file : report.files_read) files.push_back(text(file));
  object.insert("files_read", std::move(files));
  json::Array domains;
  for (const DomainNote& domain : report.domains) {
    json::Object entry;
    entry.insert("name", text(domain.name));
    entry.insert("default", domain.is_default);
    entry.insert("from", text(domain.from));
    domains.push_back(std::move(entry));
  }
  object.insert("domains", std::move(domains));
  json::Array notes;
  for (const std::string& note : report.notes) notes.push_back(text(note));
  object.insert("notes", std::move(notes));
  json::Array findings;
  for (const Finding& finding : report.findings) {
    json::Object entry;
    entry.insert("severity", severity_name(finding.severity));
    entry.insert("file", text(finding.file));
    entry.insert("line", finding.line == 0 ? json::Value(nullptr)
                                           : json::Value(std::uint64_t{finding.line}));
    entry.insert("text", text(finding.text));
    findings.push_back(std::move(entry));
  }
  object.insert("findings", std::move(findings));
  object.insert("errors", std::uint64_t{report.count(Severity::Error)});
  object.insert("warnings", std::uint64_t{report.count(Severity::Warning)});
  return document(object);
}

std::string cache_listing_json(const std::string& path, const Result<CacheListing>& listing,
                               std::int64_t now) {
  json::Object object;
  object.insert("path", text(path));
  // A failed listing still gives one whole document, but with path and error only: a reader has to
  // look for "error" before it relies on "users" or "counting".
  if (!listing) {
    object.insert("error", text(listing.error()));
    return document(object);
  }
  object.insert("exists", listing->exists);
  // The same now serves the status and counts of every row below, so a reader can work out a row's
  // age against the time they were judged by.
  object.insert("now", std::int64_t{now});
  json::Array users;
  std::uint64_t counting = 0;
  for (const CachedRow& row : listing->rows) {
    json::Object entry;
    entry.insert("name", text(row.name));
    entry.insert("uid", optional_id(row.uid));
    entry.insert("gid", optional_id(row.gid));
    entry.insert("last_updated",
                 row.last_updated ? json::Value(*row.last_updated) : json::Value(nullptr));
    entry.insert("status",
                 text(describe_row(row.last_updated, now, row.readable, RowWording::kListing)));
    // The flag adds 1 or 0, so "counting" equals the number of entries whose "counts" is true.
    const bool counts = row_counts(row, now);
    counting += counts;
    entry.insert("counts", counts);
    users.push_back(std::move(entry));
  }
  object.insert("users", std::move(users));
  object.insert("counting", counting);
  return document(object);
}

std::string daemon_status_json(const DaemonStatus& status) {
  json::Object object;
  object.insert("answered", status.answered());
  object.insert("outcome", std::string(outcome_name(status.outcome)));
  object.insert("detail", text(status.detail));
  object.insert("socket", text(status.socket_path));
  object.insert("request", text(status.request));
  object.insert("seconds", status.seconds);
  object.insert("time_limit_seconds", status.limit_seconds);
  object.insert("uid", std::uint64_t{status.uid});
  return document(object);
}

}  // namespace korvanthel::check
