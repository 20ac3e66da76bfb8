// SPDX-License-Identifier: LGPL-2.1-or-later
#include "registration/manifest_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/errno_text.h"
#include "base/file_writes.h"
#include "base/unique_fd.h"
#include "registration/owner_walk.h"  // acting_as_root
#include "registration/quote.h"

namespace korvanthel::registration {
namespace {

// Far more than any manifest: a larger file is not one of this host's.
constexpr std::size_t kMaxManifestSize = 1 << 20;

bool same_entry(int dir, const std::string& name, const Existing& existing) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == existing.dev &&
         st.st_ino == existing.ino;
}

// A fresh name in the directory for a file of this run.
std::string temporary_name() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(::getpid() + (&b - bytes) * 7);
  std::string name = "." + manifest_file_name() + ".";
  for (unsigned char b : bytes) name.push_back(kLetters[b % (sizeof kLetters - 1)]);
  return name;
}

Status<> write_all(int fd, const std::string& text) {
  Status<int> written = korvanthel::write_all(fd, text.data(), text.size());
  if (!written) return fail(errno_text(written.error()));
  return Ok{};
}

// A new file in dir holding text, readable by every browser whatever the umask; its name.
Result<std::string> new_file(int dir, const std::string& text) {
  for (int attempt = 0;; ++attempt) {
    std::string name = temporary_name();
    UniqueFd fd(
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST && attempt < 16) continue;
      return fail(errno_text(errno));
    }
    auto written = write_all(fd.get(), text);
    if (written && ::fchmod(fd.get(), 0644) != 0) written = fail(errno_text(errno));
    if (written && ::fsync(fd.get()) != 0) written = fail(errno_text(errno));
    if (::close(fd.release()) != 0 && written) written = fail(errno_text(errno));
    if (!written) {
      ::unlinkat(dir, name.c_str(), 0);
      return fail(std::move(written).error());
    }
    return name;
  }
}

}  // namespace

Entry look_at(int dir, const std::string& name) {
  Entry entry;
  auto unreadable = [&entry](std::string reason) {
    entry.state = Entry::State::Unreadable;
    entry.reason = std::move(reason);
    return entry;
  };
  if (::fstatat(dir, name.c_str(), &entry.link, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return entry;
    return unreadable("cannot examine it: " + errno_text(errno));
  }
  bool link = S_ISLNK(entry.link.st_mode);
  // In a directory of root's, a link another user made there is that user's say, not root's.
  if (link && acting_as_root() && entry.link.st_uid != 0)
    return unreadable("a symbolic link of uid " + std::to_string(entry.link.st_uid));
  // What was checked is what is opened: a file that another user turns into a link meanwhile
  // (where that user may write) is not followed, and root follows what its own link says.
  std::string through = name;
  if (link && acting_as_root()) {
    CheckedLink checked = read_checked_link(dir, name, entry.link);
    if (checked.outcome != CheckedLink::Outcome::Read || checked.target.empty())
      return unreadable("a symbolic link that changed meanwhile");
    through = std::move(checked.target);
  }
  UniqueFd fd(::openat(dir, through.c_str(),
                       O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW)));
  struct stat st;
  if (!fd.valid())
    return unreadable(link ? "a symbolic link to nothing readable"
                           : "cannot read it: " + errno_text(errno));
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return unreadable("not a regular file");
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable("cannot read it: " + errno_text(errno));
    if (n == 0) break;
    entry.text.append(buffer, static_cast<std::size_t>(n));
    if (entry.text.size() > kMaxManifestSize)
      return unreadable("not the manifest of " + std::string(kHostName) + " (too large)");
  }
  entry.state = Entry::State::Read;
  return entry;
}

Result<Existing> inspect(int dir, const std::string& path) {
  Entry entry = look_at(dir, manifest_file_name());
  if (entry.state == Entry::State::Absent) return Existing{};
  if (entry.state == Entry::State::Unreadable)
    return fail(quote(path) + " is " + entry.reason + "; left alone");
  auto manifest = read_manifest(entry.text);
  if (!manifest)
    return fail(quote(path) + " is not the manifest of " + std::string(kHostName) + " (" +
                manifest.error() + "); left alone");
  return Existing{true, std::move(entry.text), std::move(manifest).value(), entry.link.st_dev,
                  entry.link.st_ino};
}

// Puts text at the manifest's place through a new file renamed into it. Where the check found
// nothing, the rename refuses whatever appeared meanwhile. Where it found this host's manifest,
// the new file and the entry there swap places in one step, and swap back unless what came out
// is the entry that was checked: no file put there after the check is ever lost.
Status<> put_manifest(int dir, const std::string& text, const Existing& existing) {
  const std::string name = manifest_file_name();
  auto temp = new_file(dir, text);
  if (!temp) return fail(std::move(temp).error());
  const char* from = temp->c_str();
  std::optional<std::string> error;
  if (!existing.present) {
    if (::renameat2(dir, from, dir, name.c_str(), RENAME_NOREPLACE) == 0) return Ok{};
    if (errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: link() refuses an existing name just the same.
      if (::linkat(dir, from, dir, name.c_str(), 0) != 0)
        error = errno == EEXIST ? "a file appeared there meanwhile; left alone" : errno_text(errno);
    } else {
      error = errno == EEXIST ? "a file appeared there meanwhile; left alone" : errno_text(errno);
    }
  } else if (::renameat2(dir, from, dir, name.c_str(), RENAME_EXCHANGE) == 0) {
    if (!same_entry(dir, from, existing)) {
      ::renameat2(dir, from, dir, name.c_str(), RENAME_EXCHANGE);
      error = "it changed meanwhile; left alone";
    }
  } else if (errno == EINVAL) {
    // No exchange on this file system: the last check is as close to the rename as can be.
    if (!same_entry(dir, name, existing))
      error = "it changed meanwhile; left alone";
    else if (::renameat(dir, from, dir, name.c_str()) != 0)
      error = errno_text(errno);
    else
      return Ok{};
  } else {
    error = errno_text(errno);
  }
  ::unlinkat(dir, from, 0);
  if (error) return fail(*error);
  return Ok{};
}

// Takes the manifest away: moved aside to a fresh name first and removed only when it is the
// entry that was checked, else put back.
Status<> take_away(int dir, const Existing& existing) {
  const std::string name = manifest_file_name();
  std::string aside = temporary_name();
  if (::renameat2(dir, name.c_str(), dir, aside.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == ENOENT) return Ok{};
    if (errno != EINVAL) return fail(errno_text(errno));
    if (!same_entry(dir, name, existing)) return fail("it changed meanwhile; left alone");
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return fail(errno_text(errno));
    return Ok{};
  }
  if (!same_entry(dir, aside, existing)) {
    if (::renameat2(dir, aside.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0)
      return fail("it changed meanwhile; what was there is now " + quote(aside));
    return fail("it changed meanwhile; left alone");
  }
  if (::unlinkat(dir, aside.c_str(), 0) != 0) return fail(errno_text(errno));
  return Ok{};
}

}  // namespace korvanthel::registration
