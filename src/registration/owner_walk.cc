// SPDX-License-Identifier: LGPL-2.1-or-later
#include "registration/owner_walk.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "base/errno_text.h"
#include "registration/quote.h"

namespace korvanthel::registration {
namespace {

// As the kernel allows: more would be a loop.
constexpr int kMaxLinks = 40;
// Entries changed under the walk, each met by looking again: more is someone racing it for good.
constexpr int kMaxChanges = 64;

std::string child_path(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string parent_path(const std::string& dir) {
  std::size_t slash = dir.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

// The components in order; "" and "." say nothing, ".." stays for the caller to judge.
std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    at = slash + 1;
  }
  return parts;
}

// The owner too: an entry removed and another made in its place may get its inode number.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_uid == b.st_uid;
}

int make_dir(int dir, const std::string& name, DirMode mode) {
  mode_t bits = mode == DirMode::Private                      ? 0700
                : mode == DirMode::Shared || ::geteuid() == 0 ? 0755
                                                              : 0700;
  mode_t old = ::umask(0);
  int r = ::mkdirat(dir, name.c_str(), bits);
  int saved = errno;
  ::umask(old);
  errno = saved;
  return r;
}

// Takes on the rights of the owner of path for good: the uid, its primary group and its groups
// from the account database, or only the file's group for a uid the database does not know.
Status<> become(uid_t uid, gid_t file_gid, const std::string& path) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the child has one thread.
  const passwd* entry = ::getpwuid(uid);
  gid_t gid = entry != nullptr ? entry->pw_gid : file_gid;
  std::vector<gid_t> groups{gid};
  if (entry != nullptr) {
    int count = 16;
    for (;;) {
      groups.resize(static_cast<std::size_t>(count));
      int wanted = count;
      if (::getgrouplist(entry->pw_name, gid, groups.data(), &wanted) >= 0) {
        groups.resize(static_cast<std::size_t>(wanted));
        break;
      }
      count = wanted > count ? wanted : count * 2;
    }
  }
  ::prctl(PR_SET_DUMPABLE, 0);
  if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
      ::setresuid(uid, uid, uid) != 0)
    return fail("cannot take on the rights of uid " + std::to_string(uid) + ", the owner of " +
                quote(path) + ": " + errno_text(errno));
  return Ok{};
}

Result<UniqueFd> open_root() {
  UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return fail("cannot open \"/\": " + errno_text(errno));
  return top;
}

// What one step found at a component, and so what the walk does next.
enum class Found {
  Directory,   // entered: fd is the directory
  Missing,     // nothing there, and nothing to be made
  Link,        // root's own symbolic link: target is walked in its place
  OtherOwner,  // another user's entry: the walk looks at it again with that user's rights
  Changed,     // it changed between a look and the open: the walk looks again
};

struct StepOutcome {
  Found found = Found::Changed;
  UniqueFd fd;           // Directory
  bool made = false;     // Directory: made by this step
  std::string target;    // Link
  struct stat owner {};  // OtherOwner: the entry, whose owner and group are taken on
};

StepOutcome outcome(Found found) {
  StepOutcome step;
  step.found = found;
  return step;
}

StepOutcome directory(UniqueFd fd, bool made) {
  StepOutcome step = outcome(Found::Directory);
  step.fd = std::move(fd);
  step.made = made;
  return step;
}

void meanwhile(const WalkSeam& seam, const std::string& path) {
  if (seam.meanwhile) seam.meanwhile(path);
}

// As root: an entry is examined without following it, then opened only if it is still the entry
// examined. Root's own directories are entered and its own links followed; anything of another
// user's is left to that user's rights.
Result<StepOutcome> root_step(int dir, const std::string& name, const std::string& path,
                              bool create, DirMode mode, const WalkSeam& seam) {
  struct stat st;
  bool made = false;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return fail("cannot examine " + quote(path) + ": " + errno_text(errno));
    if (!create) return outcome(Found::Missing);
    made = make_dir(dir, name, mode) == 0;
    if (!made && errno != EEXIST)
      return fail("cannot create " + quote(path) + ": " + errno_text(errno));
    meanwhile(seam, path);
    // What is there now decides, made by this walk or by someone else a moment ago.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return outcome(Found::Changed);
      return fail("cannot examine " + quote(path) + ": " + errno_text(errno));
    }
  }
  if (st.st_uid != 0) {
    StepOutcome step = outcome(Found::OtherOwner);
    step.owner = st;
    return step;
  }
  if (S_ISLNK(st.st_mode)) {
    meanwhile(seam, path);
    CheckedLink link = read_checked_link(dir, name, st);
    if (link.outcome == CheckedLink::Outcome::Changed) return outcome(Found::Changed);
    if (link.outcome == CheckedLink::Outcome::Unreadable)
      return fail("cannot read the symbolic link " + quote(path) + ": " + errno_text(link.error));
    StepOutcome step = outcome(Found::Link);
    step.target = std::move(link.target);
    return step;
  }
  if (!S_ISDIR(st.st_mode)) return fail(quote(path) + " is not a directory");
  meanwhile(seam, path);
  UniqueFd fd(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened;
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !same_file(opened, st))
    return outcome(Found::Changed);
  return directory(std::move(fd), made);
}

// With a user's own rights the kernel decides, as for any program that user runs.
Result<StepOutcome> user_step(int dir, const std::string& name, const std::string& path,
                              bool create, DirMode mode, const WalkSeam& seam) {
  UniqueFd fd(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  int error = errno;
  if (fd.valid()) return directory(std::move(fd), false);
  if (error == ENOENT && create) {
    bool made = make_dir(dir, name, mode) == 0;
    if (!made && errno != EEXIST)
      return fail("cannot create " + quote(path) + ": " + errno_text(errno));
    meanwhile(seam, path);
    fd.reset(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    error = errno;
    if (fd.valid()) return directory(std::move(fd), made);
    if (error == ENOENT && made) return outcome(Found::Changed);
    // Nothing to open, yet something there that making a directory ran into.
    if (error == ENOENT) return fail(quote(path) + " is a symbolic link to nothing; left alone");
  }
  if (error == ENOENT) return outcome(Found::Missing);
  if (error == ENOTDIR) return fail(quote(path) + " is not a directory");
  return fail("cannot open " + quote(path) + ": " + errno_text(error));
}

// ".." from a link's target: the parent of the directory reached. As root, an owner other than
// root is taken on before going on, as for any other entry of someone else's.
Result<UniqueFd> parent_step(int dir, const std::string& path) {
  UniqueFd fd(::openat(dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
    return fail("cannot open " + quote(path) + ": " + errno_text(errno));
  if (acting_as_root() && st.st_uid != 0) {
    auto became = become(st.st_uid, st.st_gid, path);
    if (!became) return fail(std::move(became).error());
  }
  return fd;
}

}  // namespace

Status<> refuse_dot_dot(const std::string& path) {
  for (const std::string& part : components(path))
    if (part == "..")
      return fail(quote(path) + " has a \"..\" component; name the directory without it");
  return Ok{};
}

bool acting_as_root() { return ::geteuid() == 0; }

CheckedLink read_checked_link(int dir, const std::string& name, const struct stat& checked) {
  CheckedLink link;
  UniqueFd self(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat now;
  if (!self.valid() || ::fstat(self.get(), &now) != 0 || !same_file(now, checked)) return link;
  std::string target(4096, '\0');
  ssize_t n = ::readlinkat(self.get(), "", target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
    link.outcome = CheckedLink::Outcome::Unreadable;
    link.error = n < 0 ? errno : ENAMETOOLONG;
    return link;
  }
  target.resize(static_cast<std::size_t>(n));
  link.outcome = CheckedLink::Outcome::Read;
  link.target = std::move(target);
  return link;
}

Result<Walk> walk_to(const std::string& path, bool create, DirMode mode, const WalkSeam& seam) {
  if (path.empty() || path[0] != '/') return fail("not an absolute path: " + quote(path));
  auto plain = refuse_dot_dot(path);
  if (!plain) return fail(std::move(plain).error());
  const std::string too_many =
      "cannot reach " + quote(path) + ": too many symbolic links or changes";

  Walk walk;
  auto top = open_root();
  if (!top) return fail(std::move(top).error());
  walk.steps.push_back({std::move(top).value(), "/", ""});
  std::deque<std::string> rest = components(path);
  int links = 0;
  int changes = 0;
  while (!rest.empty()) {
    const std::string name = rest.front();
    const Walk::Step& here = walk.steps.back();
    if (name == "..") {
      std::string up = parent_path(here.path);
      auto fd = parent_step(here.fd.get(), up);
      if (!fd) return fail(std::move(fd).error());
      walk.created = 0;
      walk.steps.push_back({std::move(fd).value(), std::move(up), name});
      rest.pop_front();
      continue;
    }
    const std::string next = child_path(here.path, name);
    auto step = acting_as_root() ? root_step(here.fd.get(), name, next, create, mode, seam)
                                 : user_step(here.fd.get(), name, next, create, mode, seam);
    if (!step) return fail(std::move(step).error());
    switch (step->found) {
      case Found::Directory:
        walk.created = step->made ? walk.created + 1 : 0;
        walk.steps.push_back({std::move(step->fd), next, name});
        rest.pop_front();
        break;
      case Found::Missing: walk.missing = next; return walk;
      case Found::Link: {
        if (++links > kMaxLinks) return fail(too_many);
        rest.pop_front();
        std::deque<std::string> more = components(step->target);
        rest.insert(rest.begin(), more.begin(), more.end());
        if (!step->target.empty() && step->target[0] == '/') {
          auto again = open_root();
          if (!again) return fail(std::move(again).error());
          walk.created = 0;
          walk.steps.push_back({std::move(again).value(), "/", ""});
        }
        break;
      }
      case Found::OtherOwner: {
        auto became = become(step->owner.st_uid, step->owner.st_gid, next);
        if (!became) return fail(std::move(became).error());
        break;
      }
      case Found::Changed:
        if (++changes > kMaxChanges) return fail(too_many);
        break;
    }
  }
  return walk;
}

}  // namespace korvanthel::registration
