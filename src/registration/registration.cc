// SPDX-License-Identifier: LGPL-2.1-or-later
#include "registration/registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/errno_text.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "registration/child_job.h"
#include "registration/manifest.h"
#include "registration/manifest_file.h"
#include "registration/owner_walk.h"
#include "registration/quote.h"

namespace korvanthel::registration {
namespace {

// Beside a manifest whose writing made directories: how many, counted up from the manifest's
// own, so that remove can take away exactly those.
const std::string& made_dirs_record() {
  static const std::string name = "." + manifest_file_name() + ".made-dirs";
  return name;
}

std::string manifest_path(const Target& target) {
  return target.hosts_dir + "/" + manifest_file_name();
}

// Asks with the effective rights, since the walk may have given up root for a directory's owner.
// Putting, renaming and removing entries needs write and search permission on the directory,
// whatever the mode of the manifest itself.
Status<> writable(const Walk& walk) {
  if (::faccessat(walk.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0)
    return fail("cannot write " + quote(walk.path()) + ": " + errno_text(errno));
  return Ok{};
}

// Each id brings its own space in front, so callers end their text at the colon.
std::string id_list(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) text += " " + quote(id);
  return text.empty() ? " nothing" : text;
}

// What a replaced manifest said that the new one does not.
std::vector<std::string> replaced_notes(const Manifest& old, const std::string& host,
                                        const std::vector<std::string>& ids,
                                        const std::string& shown_ids) {
  std::vector<std::string> notes;
  // Sorted copies, so that the same ids in another order make no note. The note itself shows both
  // lists in their own order.
  std::vector<std::string> before = old.allowed, after = ids;
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  if (before != after)
    notes.push_back("  replaced one that allowed:" + id_list(old.allowed) + "; now:" + shown_ids);
  if (old.host_path != host)
    notes.push_back("  replaced one whose host was " + quote(old.host_path));
  return notes;
}

Status<> record_made_dirs(const Walk& walk) {
  // This walk made nothing at the end of its path. An earlier record stays as it is, so writing
  // again into directories made by a former run does not lose their count.
  if (walk.created == 0) return Ok{};
  std::string text = std::to_string(walk.created) + "\n";
  // Without blocking: a FIFO the owner put there would otherwise hold the run until a reader came.
  UniqueFd fd(::openat(
      walk.fd(), made_dirs_record().c_str(),
      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  struct stat st;
  // ENXIO is what a non-blocking open for writing gives on a FIFO without a reader; it goes on to
  // the "not a regular file" answer below.
  if (!fd.valid() && errno != ENXIO) return fail(errno_text(errno));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(std::string("not a regular file"));
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return fail(errno_text(errno));
  return Ok{};
}

// The directories that writing a manifest here made, from the record beside it: at most all but
// "/", and only a plain small file of this process's owner counts.
std::size_t made_dirs(const Walk& walk) {
  UniqueFd fd(::openat(walk.fd(), made_dirs_record().c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid())
    return 0;
  // At most 15 characters are read, so the count below cannot overflow a 64-bit size_t.
  char text[16] = {};
  ssize_t n = ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return 0;
  std::size_t count = 0;
  // Stops at the first character that is no digit: "3\n" gives 3, and text that starts with
  // anything else gives 0.
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
    count = count * 10 + static_cast<std::size_t>(text[i] - '0');
  // The first step is "/", which is never counted. For /a/b/c without links there are 4 steps, so
  // a record that says 9 counts as 3.
  return std::min(count, walk.steps.size() - 1);
}

// Removes the record and the directories it names while they are empty, deepest first.
void remove_made_dirs(const Walk& walk, std::vector<std::string>& done) {
  // Read before the record is unlinked, as nothing else holds the count. The record must be gone
  // before the loop, or its own directory would not be empty.
  std::size_t count = made_dirs(walk);
  if (::unlinkat(walk.fd(), made_dirs_record().c_str(), 0) != 0) return;
  // With the steps /, /a, /a/b and /a/b/c and a count of 2, this removes /a/b/c, then /a/b, and
  // leaves /a.
  for (std::size_t i = walk.steps.size() - 1; count > 0 && i > 0; --i, --count) {
    const Walk::Step& step = walk.steps[i];
    struct stat st;
    // An empty name is a "/" reached again through an absolute link, and ".." is no entry of the
    // step before it: neither can be removed by name through steps[i - 1]. The owner is checked on
    // the open directory, so one of another user's ends the climb.
    if (step.name.empty() || step.name == ".." || ::fstat(step.fd.get(), &st) != 0 ||
        st.st_uid != ::geteuid())
      return;
    // AT_REMOVEDIR fails on a directory that still holds something, so that one and its parents
    // stay.
    if (::unlinkat(walk.steps[i - 1].fd.get(), step.name.c_str(), AT_REMOVEDIR) != 0) return;
    done.push_back("removed " + printable(step.path));
  }
}

std::string host_state(const std::string& host) {
  if (host.empty()) return "(no path)";
  struct stat st;
  // stat follows links, so a link to an executable counts as one. The answer holds for the user
  // the walk has become, who need not be the one who started the run.
  if (::stat(host.c_str(), &st) != 0) return quote(host) + " (missing)";
  if (!S_ISREG(st.st_mode) || ::access(host.c_str(), X_OK) != 0)
    return quote(host) + " (not executable)";
  return quote(host) + " (executable)";
}

// The parts run in the child, one target each.

Report check_write(const Target& target, const std::string& text) {
  // Without create the check leaves nothing behind; missing directories are reported through
  // walk->missing instead.
  auto walk = walk_to(target.hosts_dir, false, target.dir_mode);
  if (!walk) return {{}, std::move(walk).error()};
  // The walk stopped at the deepest directory that exists. That is where write_one would make the
  // next one, so that is the one that must be writable.
  if (!walk->missing.empty()) {
    auto ok = writable(*walk);
    return {{}, ok ? std::string() : std::move(ok).error()};
  }
  auto existing = inspect(walk->fd(), manifest_path(target));
  if (!existing) return {{}, std::move(existing).error()};
  // write_one leaves an identical manifest alone, so a directory that cannot be written is no
  // obstacle here.
  if (existing->present && existing->text == text) return {};
  auto ok = writable(*walk);
  return {{}, ok ? std::string() : std::move(ok).error()};
}

Report write_one(const Target& target, const std::string& text, const std::string& host,
                 const std::vector<std::string>& ids) {
  const std::string path = manifest_path(target);
  // Walks and inspects anew instead of relying on check_write: that ran in another child, and
  // things may have changed since. This time missing directories are made.
  auto walk = walk_to(target.hosts_dir, true, target.dir_mode);
  if (!walk) return {{}, std::move(walk).error()};
  auto existing = inspect(walk->fd(), path);
  if (!existing) return {{}, std::move(existing).error()};
  if (existing->present && existing->text == text) return {{"unchanged " + printable(path)}, {}};
  // The record comes before the manifest: when it cannot be written, the manifest is not put there
  // either.
  auto recorded = record_made_dirs(*walk);
  if (!recorded)
    return {
        {},
        "cannot write " + quote(walk->path() + "/" + made_dirs_record()) + ": " + recorded.error()};
  auto put = put_manifest(walk->fd(), text, *existing);
  if (!put) return {{}, "cannot write " + quote(path) + ": " + put.error()};
  Report report{{"wrote " + printable(path)}, {}};
  // Without a former manifest the comparison would run against an empty one and report a
  // replacement that never was.
  if (existing->present)
    for (std::string& note : replaced_notes(existing->manifest, host, ids, id_list(ids)))
      report.done.push_back(std::move(note));
  return report;
}

Report check_remove(const Target& target) {
  auto walk = walk_to(target.hosts_dir, false, target.dir_mode);
  if (!walk) return {{}, std::move(walk).error()};
  // Nothing there to remove is a success, not an error; remove_one is the one that says so.
  if (!walk->missing.empty()) return {};
  auto existing = inspect(walk->fd(), manifest_path(target));
  if (!existing) return {{}, std::move(existing).error()};
  if (!existing->present) return {};
  // Write permission is asked for only once a manifest is found. A record left without one does
  // not matter here, since remove_one drops it as far as it can and reports no failure for it.
  auto ok = writable(*walk);
  return {{}, ok ? std::string() : std::move(ok).error()};
}

Report remove_one(const Target& target) {
  const std::string path = manifest_path(target);
  const std::string absent = "not registered in " + printable(target.hosts_dir);
  auto walk = walk_to(target.hosts_dir, false, target.dir_mode);
  if (!walk) return {{}, std::move(walk).error()};
  if (!walk->missing.empty()) return {{}, {}, {absent}};
  auto existing = inspect(walk->fd(), path);
  if (!existing) return {{}, std::move(existing).error()};
  Report report;
  if (!existing->present) {
    // Kept apart from done, so that remove_manifests can put these lines ahead of the removals.
    report.nothing_to_do.push_back(absent);
  } else {
    auto gone = take_away(walk->fd(), *existing);
    if (!gone) return {{}, "cannot remove " + quote(path) + ": " + gone.error()};
    report.done.push_back("removed " + printable(path));
  }
  // After take_away, since the manifest would keep its directory from being empty. It runs without
  // a manifest too: a write that failed after recording its directories leaves a record to clear
  // up.
  remove_made_dirs(*walk, report.done);
  return report;
}

Report list_one(const Target& target, bool report_absent) {
  const std::string path = manifest_path(target);
  const std::string label = printable(target.label);
  const std::string absent = label + ": no manifest in " + printable(target.hosts_dir);
  auto walk = walk_to(target.hosts_dir, false, target.dir_mode);
  // A directory that cannot be reached is listed like one without a manifest: the reason is
  // dropped, and with report_absent false there is no line at all.
  if (!walk || !walk->missing.empty())
    return {report_absent ? std::vector{absent} : std::vector<std::string>{}, {}};
  Entry entry = look_at(walk->fd(), manifest_file_name());
  if (entry.state == Entry::State::Absent)
    return {report_absent ? std::vector{absent} : std::vector<std::string>{}, {}};
  // An unreadable entry becomes a failed result, so that it and a file of another host are told by
  // the same branch below.
  auto manifest = entry.state == Entry::State::Read ? read_manifest(entry.text)
                                                    : Result<Manifest>(fail(entry.reason));
  if (!manifest)
    return {{label + ": " + printable(path) + " is not this host's manifest (" + manifest.error() +
             ")"},
            {}};
  return {{label + ": " + printable(path), "  host: " + host_state(manifest->host_path),
           "  allows:" + id_list(manifest->allowed)},
          {}};
}

}  // namespace

Status<> check_host_path(const std::string& path) {
  if (path.empty() || path[0] != '/')
    return fail("the host must be an absolute path, not " + quote(path));
  if (!utf8::is_valid(path))
    return fail("the host " + quote(path) +
                " is not UTF-8, which a manifest cannot name; rename it or use a link to it");
  struct stat st;
  // Follows links, so a link to an executable passes, as the message above suggests for names that
  // are not UTF-8.
  if (::stat(path.c_str(), &st) != 0)
    return fail("the host " + quote(path) + " cannot be used: " + errno_text(errno));
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
    return fail("the host " + quote(path) + " is not an executable file");
  return Ok{};
}

bool directory_reachable(const std::string& path) {
  // In a child, because the walk may take on another owner's rights for good, which must not
  // happen to the caller. The error text goes no further: only whether there was one counts.
  Report found = in_child([&]() -> Report {
    auto walk = walk_to(path, false, DirMode::ByOwner);
    if (!walk || !walk->missing.empty()) return {{}, "absent"};
    return {};
  });
  return found.ok();
}

// Works in three passes: render every text, check every target, then write. An id missing for one
// family or a failed check returns before the first manifest is written.
Report write_manifests(const std::vector<Target>& targets, const ExtensionIds& ids,
                       const std::string& host_path) {
  std::vector<std::string> texts;
  for (const Target& target : targets) {
    const std::vector<std::string>& allowed = ids.of(target.family);
    if (allowed.empty()) {
      Family other = target.family == Family::Chromium ? Family::Firefox : Family::Chromium;
      std::string given;
      // The ids given for the other family are named in the message. Two of them read "... are ...
      // only", one reads "... is ... only", and with none that part falls away.
      for (const std::string& id : ids.of(other)) given += (given.empty() ? "" : ", ") + quote(id);
      std::string wanted = target.family == Family::Chromium
                               ? "a Chromium extension id (32 letters a to p)"
                               : "a Firefox add-on id (like name@example.org or a UUID in braces)";
      return {{},
              "no " + std::string(family_name(target.family)) + " extension id for " +
                  printable(target.label) +
                  (given.empty() ? std::string()
                                 : ": " + given + (ids.of(other).size() == 1 ? " is " : " are ") +
                                       std::string(family_name(other)) + " only") +
                  "; give " + wanted + " with --extension-id"};
    }
    texts.push_back(render_manifest(target.family, host_path, allowed));
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // One child for each target: once a walk has become some user it cannot go back to root, and
    // the next target may belong to someone else.
    Report checked = in_child([&] { return check_write(targets[i], texts[i]); });
    if (!checked.ok()) return {{}, std::move(checked.error)};
  }
  Report report;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::vector<std::string>& allowed = ids.of(targets[i].family);
    Report one = in_child([&] { return write_one(targets[i], texts[i], host_path, allowed); });
    // Added before the error is looked at. Manifests already written are not taken back when a
    // later target fails, so the report has to name them along with the error; the targets after
    // it are not tried.
    report.done.insert(report.done.end(), one.done.begin(), one.done.end());
    if (!one.ok()) {
      report.error = std::move(one.error);
      return report;
    }
  }
  return report;
}

Report remove_manifests(const std::vector<Target>& targets) {
  // Checks every target before the first removal, so that a refusal known beforehand leaves all
  // manifests in place.
  for (const Target& target : targets) {
    Report checked = in_child([&] { return check_remove(target); });
    if (!checked.ok()) return {{}, std::move(checked.error)};
  }
  // The lines of the targets without a manifest first, as a plan would say them.
  Report report;
  std::vector<std::string> removed;
  for (const Target& target : targets) {
    Report one = in_child([&] { return remove_one(target); });
    // With a manifest in the first target and none in the second, the line for the second comes
    // first in the report.
    report.done.insert(report.done.end(), one.nothing_to_do.begin(), one.nothing_to_do.end());
    removed.insert(removed.end(), one.done.begin(), one.done.end());
    if (!one.ok()) {
      // The removals held back so far have happened, so they are reported even though the run ends
      // here.
      report.done.insert(report.done.end(), removed.begin(), removed.end());
      report.error = std::move(one.error);
      return report;
    }
  }
  report.done.insert(report.done.end(), removed.begin(), removed.end());
  return report;
}

std::vector<std::string> list_manifests(const std::vector<Target>& targets, bool report_absent) {
  std::vector<std::string> lines;
  for (const Target& target : targets) {
    Report one = in_child([&] { return list_one(target, report_absent); });
    lines.insert(lines.end(), one.done.begin(), one.done.end());
    // list_one returns no error of its own, so one seen here comes from running the child. It
    // takes up one line, and the other targets are still listed.
    if (!one.ok()) lines.push_back(printable(target.label) + ": " + one.error);
  }
  return lines;
}

}  // namespace korvanthel::registration
