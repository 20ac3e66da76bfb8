// SPDX-License-Identifier: LGPL-2.1-or-later
#include "check/run_check.h"

#include <grp.h>
#include <nss.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errno_text.h"
#include "check/record_text.h"
#include "check/trace_printer.h"
#include "nss/entry_points.h"

namespace korvanthel::check {
namespace {

// Runs one lookup by calling the module's entry points directly and reports how it ended.
// run_check installs the trace printer, then hands the key to the function for its kind of query.
// User and group lookups go through a retry loop that enlarges the buffer, while initgroups passes
// an array the module may reallocate. All three end in finish, which traces the status and errno,
// prints a found record and picks the exit status. The errno variable starts at a value that is no
// error number, so that an entry point that leaves it alone can be told from one that stores 0.
constexpr int kErrnoUntouched = INT_MIN;
constexpr std::size_t kFirstBuffer = 1024;
// 16777216 bytes. Doubling from 1024 gets there in 14 steps, so a record that never fits costs at
// most 15 calls.
constexpr std::size_t kLargestBuffer = std::size_t{1} << 24;

const char* status_name(nss_status status) {
  switch (status) {
    case NSS_STATUS_TRYAGAIN: return "NSS_STATUS_TRYAGAIN";
    case NSS_STATUS_UNAVAIL: return "NSS_STATUS_UNAVAIL";
    case NSS_STATUS_NOTFOUND: return "NSS_STATUS_NOTFOUND";
    case NSS_STATUS_SUCCESS: return "NSS_STATUS_SUCCESS";
    case NSS_STATUS_RETURN: return "NSS_STATUS_RETURN";
  }
  return "an unknown status";
}

std::string errno_report(int error) {
  if (error == kErrnoUntouched) return "errno untouched";
  if (error == 0) return "errno 0";
  const char* name = strerrorname_np(error);
  // strerrorname_np returns null for a number it does not know, and a null pointer must not be
  // appended to a string.
  return "errno " + std::to_string(error) + " (" + (name ? name : "?") + ": " + errno_text(error) +
         ")";
}

// Not found is 2 only when the daemon answered: otherwise the account is not known to be gone.
int exit_status(nss_status status, const TracePrinter& printer) {
  if (status == NSS_STATUS_SUCCESS) return 0;
  if (status == NSS_STATUS_NOTFOUND && !printer.daemon_failed()) return 2;
  // Also the end for NSS_STATUS_TRYAGAIN, NSS_STATUS_UNAVAIL and NSS_STATUS_RETURN.
  return 1;
}

// A uid or gid when the key is all digits and fits, as getent reads it.
std::optional<std::uint32_t> numeric_key(const std::string& key) {
  // The largest id, 4294967295, has ten digits. The length limit keeps the sum below far from
  // overflowing 64 bits, and the test after the loop refuses ten-digit values such as 4294967296.
  // Leading zeros count towards the length. A key refused here is looked up as a name.
  if (key.empty() || key.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Calls lookup(buffer, size, errnop) as the C library does: a larger buffer after each
// NSS_STATUS_TRYAGAIN with ERANGE.
template <class Lookup>
nss_status call_with_growing_buffer(Lookup&& lookup, std::vector<char>& buffer, int& error,
                                    TracePrinter& printer) {
  buffer.assign(kFirstBuffer, '\0');
  while (true) {
    // Set again before each call, or the ERANGE of the previous try would be reported for a call
    // that stored nothing.
    error = kErrnoUntouched;
    nss_status status = lookup(buffer.data(), buffer.size(), &error);
    // NSS_STATUS_TRYAGAIN with any other errno is a real outcome that more room would not change,
    // so it goes back to the caller. So does ERANGE once the largest buffer has been tried.
    if (status != NSS_STATUS_TRYAGAIN || error != ERANGE || buffer.size() >= kLargestBuffer) {
      return status;
    }
    printer.line("lookup", "NSS_STATUS_TRYAGAIN with ERANGE: the record does not fit " +
                               std::to_string(buffer.size()) +
                               " bytes; the C library asks again with a larger buffer");
    // This invalidates pointers into the old buffer, which does no harm because the next call gets
    // the same record to fill anew.
    buffer.assign(buffer.size() * 2, '\0');
  }
}

// Where the record goes: getent's bytes, or escaped for a terminal.
struct RecordOutput {
  std::ostream& out;
  bool terminal;
};

// record is the line getent prints, or nothing when getent refuses to print the record found
// (what the trace then shows is the raw record, escaped).
int finish(nss_status status, int error, const std::optional<std::string>& record,
           const std::string& raw, RecordOutput output, TracePrinter& printer) {
  printer.line("result", std::string(status_name(status)) + ", " + errno_report(error));
  if (status == NSS_STATUS_SUCCESS) {
    // A record that cannot be printed was still found: only the trace shows it, out gets nothing,
    // and the exit status stays 0.
    if (!record) {
      printer.line("result", "record " + raw +
                                 ": getent prints no line for it (a field other than gecos holds "
                                 "':' or a line feed, or a member ','), nor does this command");
    } else {
      printer.line("result", "record " + *record);
      output.out << (output.terminal ? terminal_line(*record) : *record) << '\n';
    }
  }
  // The same condition that makes exit_status return 1 for a record not found; change the two
  // together, or the message will contradict the status.
  if (status == NSS_STATUS_NOTFOUND && printer.daemon_failed()) {
    printer.line("result",
                 "the daemon gave no well-formed answer: programs see \"no such user\" as for a "
                 "deleted account, but this is a failing daemon (exit status 1, not 2)");
  }
  return exit_status(status, printer);
}

int check_user(const std::string& key, RecordOutput out, TracePrinter& printer) {
  struct passwd record {};
  // After a success the record's strings lie in this buffer, so it has to live until the record
  // has been turned into text.
  std::vector<char> buffer;
  int error = kErrnoUntouched;
  // Digits win over names: the key "1000" asks for uid 1000 even if some account has that name.
  std::optional<std::uint32_t> uid = numeric_key(key);
  printer.line("check", uid ? "passwd by uid " + key : "passwd by name " + key);
  nss_status status = call_with_growing_buffer(
      [&](char* data, std::size_t size, int* errnop) {
        return uid ? _nss_korvanthel_getpwuid_r(*uid, &record, data, size, errnop)
                   : _nss_korvanthel_getpwnam_r(key.c_str(), &record, data, size, errnop);
      },
      buffer, error, printer);
  // Without success the record may still hold the null pointers it began with, so its fields are
  // not read.
  if (status != NSS_STATUS_SUCCESS) return finish(status, error, std::nullopt, "", out, printer);
  return finish(status, error, passwd_line(record), raw_passwd_line(record), out, printer);
}

int check_group(const std::string& key, RecordOutput out, TracePrinter& printer) {
  struct group record {};
  std::vector<char> buffer;
  int error = kErrnoUntouched;
  std::optional<std::uint32_t> gid = numeric_key(key);
  printer.line("check", gid ? "group by gid " + key : "group by name " + key);
  nss_status status = call_with_growing_buffer(
      [&](char* data, std::size_t size, int* errnop) {
        return gid ? _nss_korvanthel_getgrgid_r(*gid, &record, data, size, errnop)
                   : _nss_korvanthel_getgrnam_r(key.c_str(), &record, data, size, errnop);
      },
      buffer, error, printer);
  // As for a user: the name and the member list are read only after a success, while the buffer
  // they lie in still exists.
  if (status != NSS_STATUS_SUCCESS) return finish(status, error, std::nullopt, "", out, printer);
  return finish(status, error, group_line(record), raw_group_line(record), out, printer);
}

int check_initgroups(const std::string& user, RecordOutput out, TracePrinter& printer) {
  printer.line("check", "initgroups of " + user +
                            " (no primary group given, so none is left out, as getent does)");
  // start is the number of gids stored so far and size the room in the array; the module updates
  // both through the pointers it is given.
  long start = 0;
  long size = 16;
  // The module may grow the array with realloc, as it does for the C library.
  auto* groups = static_cast<gid_t*>(std::malloc(static_cast<std::size_t>(size) * sizeof(gid_t)));
  if (groups == nullptr) {
    printer.line("result", "out of memory");
    return 1;
  }
  int error = kErrnoUntouched;
  // The gid -1 stands for no primary group to leave out, and the limit -1 for no upper bound on
  // the array.
  auto status = _nss_korvanthel_initgroups_dyn(user.c_str(), static_cast<gid_t>(-1), &start, &size,
                                               &groups, -1, &error);
  // Read through groups only now, since a realloc may have moved the array. Only the first start
  // entries have been filled.
  std::vector<gid_t> gids(groups, groups + (start > 0 ? start : 0));
  std::free(groups);
  std::string line = initgroups_line(user, gids);
  // The line is built whatever the status, but finish prints it only on success.
  return finish(status, error, line, line, out, printer);
}

}  // namespace

int run_check(const Query& query, std::ostream& out, bool out_is_terminal, std::ostream& err) {
  RecordOutput output{out, out_is_terminal};
  // Has to exist before the lookup starts, or its first steps would go untraced, and has to
  // outlast it, because finish asks it whether the daemon failed.
  TracePrinter printer(err);
  uid_t uid = ::getuid();
  printer.line("check", "process " + std::to_string(::getpid()) + ", uid " + std::to_string(uid) +
                            (uid == 0 ? ": a root process, which writes the caches as the module "
                                        "does in root processes"
                                      : ": not root, so the caches are only read"));
  switch (query.kind) {
    case Query::Kind::User: return check_user(query.key, output, printer);
    case Query::Kind::Group: return check_group(query.key, output, printer);
    case Query::Kind::Initgroups: return check_initgroups(query.key, output, printer);
  }
  return 1;
}

}  // namespace korvanthel::check
