// SPDX-License-Identifier: LGPL-2.1-or-later
#include "registration/owner_walk.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "base/errno_text.h"
#include "registration/quote.h"

namespace korvanthel::registration {
namespace {

// As the kernel allows: more would be a loop.
constexpr int kMaxLinks = 40;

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

// The target of the link open as link (O_PATH | O_NOFOLLOW).
Result<std::string> read_link(int link, const std::string& path) {
  std::string target(4096, '\0');
  ssize_t n = ::readlinkat(link, "", target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) >= target.size())
    return fail("cannot read the symbolic link " + quote(path) + ": " + errno_text(errno));
  target.resize(static_cast<std::size_t>(n));
  return target;
}

}  // namespace

bool acting_as_root() { return ::geteuid() == 0; }

Result<Walk> walk_to(const std::string& path, bool create, DirMode mode) {
  if (path.empty() || path[0] != '/') return fail("not an absolute path: " + quote(path));
  std::deque<std::string> rest = components(path);
  for (const std::string& part : rest)
    if (part == "..")
      return fail(quote(path) + " has a \"..\" component; name the directory without it");

  Walk walk;
  UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return fail("cannot open \"/\": " + errno_text(errno));
  walk.steps.push_back({std::move(top), "/", ""});
  int turns = 0;             // links followed and entries that changed under the walk
  bool just_made = false;    // the component was made by this walk a moment ago
  bool made_exists = false;  // making it found something that cannot be opened
  while (!rest.empty()) {
    const std::string name = rest.front();
    const Walk::Step& here = walk.steps.back();
    const std::string next = name == ".." ? parent_path(here.path) : child_path(here.path, name);
    if (++turns > kMaxLinks + 64)
      return fail("cannot reach " + quote(path) + ": too many symbolic links or changes");

    if (acting_as_root()) {
      struct stat st;
      if (name != ".." && ::fstatat(here.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
          return fail("cannot examine " + quote(next) + ": " + errno_text(errno));
        if (!create) {
          walk.missing = next;
          return walk;
        }
        if (make_dir(here.fd.get(), name, mode) == 0) {
          just_made = true;
        } else if (errno != EEXIST) {
          return fail("cannot create " + quote(next) + ": " + errno_text(errno));
        }
        continue;  // what is there now decides
      }
      if (name != ".." && st.st_uid != 0) {
        auto became = become(st.st_uid, st.st_gid, next);
        if (!became) return fail(std::move(became).error());
        just_made = false;
        continue;  // the same component again, with the owner's rights
      }
      if (name != ".." && S_ISLNK(st.st_mode)) {
        // Root's own link: its target is walked the same way, component by component. The
        // target is read from the very link that was checked: where others may write, another
        // one can take its name meanwhile.
        UniqueFd link(::openat(here.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened;
        if (!link.valid() || ::fstat(link.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
            opened.st_ino != st.st_ino)
          continue;  // replaced meanwhile: look again
        auto target = read_link(link.get(), next);
        if (!target) return fail(std::move(target).error());
        rest.pop_front();
        std::deque<std::string> more = components(*target);
        rest.insert(rest.begin(), more.begin(), more.end());
        if (!target->empty() && (*target)[0] == '/') {
          UniqueFd again(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
          if (!again.valid()) return fail("cannot open \"/\": " + errno_text(errno));
          walk.steps.push_back({std::move(again), "/", ""});
        }
        continue;
      }
      if (name != ".." && !S_ISDIR(st.st_mode)) return fail(quote(next) + " is not a directory");
      UniqueFd fd(
          ::openat(here.fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat opened;
      if (!fd.valid() || ::fstat(fd.get(), &opened) != 0) {
        if (name == "..") return fail("cannot open " + quote(next) + ": " + errno_text(errno));
        continue;  // replaced meanwhile: look again
      }
      if (name == "..") {
        if (opened.st_uid != 0) {
          auto became = become(opened.st_uid, opened.st_gid, next);
          if (!became) return fail(std::move(became).error());
        }
      } else if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        continue;  // replaced meanwhile: look again
      }
      walk.steps.push_back({std::move(fd), next, name});
    } else {
      // With a user's own rights the kernel decides, as for any program that user runs.
      UniqueFd fd(::openat(here.fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!fd.valid()) {
        int error = errno;
        if (error == ENOENT && create && !made_exists) {
          if (make_dir(here.fd.get(), name, mode) == 0) {
            just_made = true;
            continue;
          }
          if (errno == EEXIST) {
            made_exists = true;
            continue;
          }
          return fail("cannot create " + quote(next) + ": " + errno_text(errno));
        }
        if (error == ENOENT && made_exists)
          return fail(quote(next) + " is a symbolic link to nothing; left alone");
        if (error == ENOENT) {
          walk.missing = next;
          return walk;
        }
        if (error == ENOTDIR) return fail(quote(next) + " is not a directory");
        return fail("cannot open " + quote(next) + ": " + errno_text(error));
      }
      walk.steps.push_back({std::move(fd), next, name});
    }
    // A step that moves on is no turn, nor is making the directory it moves into: a deep path
    // may have any number of them.
    turns -= just_made ? 2 : 1;
    walk.created = just_made ? walk.created + 1 : 0;
    just_made = false;
    made_exists = false;
    rest.pop_front();
  }
  return walk;
}

}  // namespace korvanthel::registration
