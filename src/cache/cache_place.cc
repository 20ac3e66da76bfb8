// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cache/cache_place.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdio>

#include "base/errno_text.h"

namespace korvanthel {
namespace {

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a directory";
  return "not a regular file";
}

// Why a sound owner and mode are not there, or nothing.
std::string owner_or_mode_problem(const struct stat& st) {
  if (!is_trusted_owner(st.st_uid))
    return "is owned by uid " + std::to_string(st.st_uid) + ", not root";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "can be written by group or others (mode " + mode_text(st.st_mode) + ")";
  }
  return {};
}

CachePlace untrusted(CachePlace& place, const std::string& what, const std::string& fix) {
  place.state = CachePlace::State::Untrusted;
  place.directory.reset();
  place.problem = what + ": no cache is used (" + fix + ")";
  return std::move(place);
}

CachePlace inspect_file(CachePlace& place) {
  const std::string path = place.directory_path + "/" + place.name;
  const std::string remove = "remove it, rm " + path + "; a root lookup makes a new cache";
  // O_PATH opens nothing: no FIFO open that waits for a writer, no device touched.
  UniqueFd fd(::openat(place.directory.get(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    const int error = errno;
    if (error == ENOENT) {
      place.state = CachePlace::State::NoFile;
      return std::move(place);
    }
    return untrusted(place, path + " cannot be inspected: " + errno_text(error),
                     "check the directory");
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return untrusted(place, path + " cannot be inspected: " + errno_text(errno),
                     "check the directory");
  }
  if (!S_ISREG(st.st_mode)) {
    return untrusted(place, path + " is " + kind_of(st.st_mode), remove);
  }
  if (std::string problem = owner_or_mode_problem(st); !problem.empty()) {
    const bool foreign = !is_trusted_owner(st.st_uid);
    return untrusted(
        place, path + " " + problem,
        foreign ? "another user may have forged it: " + remove
                : "chmod 0644 " + path + ", or " + remove + " if others may have changed it");
  }
  place.state = CachePlace::State::Trusted;
  place.file = st;
  return std::move(place);
}

}  // namespace

// A file of the process's own user tells it nothing that user could not make it believe anyway,
// unless the process runs with more rights than its user (set-user-ID, set-group-ID, or file
// capabilities), which only root's files may steer.
bool is_trusted_owner(uid_t owner) {
  return owner == 0 || (owner == ::geteuid() && ::getauxval(AT_SECURE) == 0);
}

CachePlace inspect_cache_place(const std::string& path) {
  CachePlace place;
  const std::size_t slash = path.rfind('/');
  place.directory_path = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
  place.name = slash == std::string::npos ? path : path.substr(slash + 1);
  place.directory.reset(::open(place.directory_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A directory others may only search, not list, still serves them: O_PATH needs neither.
  if (!place.directory.valid() && errno == EACCES) {
    place.directory.reset(::open(place.directory_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!place.directory.valid()) {
    const int error = errno;
    if (error == ENOENT) return place;
    return untrusted(
        place,
        "the cache directory " + place.directory_path + " cannot be opened: " + errno_text(error),
        "make it a directory owned by root, mode 0755");
  }
  struct stat st {};
  if (::fstat(place.directory.get(), &st) != 0) {
    return untrusted(place,
                     "the cache directory " + place.directory_path +
                         " cannot be inspected: " + errno_text(errno),
                     "make it a directory owned by root, mode 0755");
  }
  if (std::string problem = owner_or_mode_problem(st); !problem.empty()) {
    const bool foreign = !is_trusted_owner(st.st_uid);
    const std::string dir = place.directory_path;
    return untrusted(place, "the cache directory " + dir + " " + problem,
                     (foreign ? "chown root:root " + dir : "chmod 0755 " + dir) +
                         ", then remove the files in it, which others may have made");
  }
  return inspect_file(place);
}

}  // namespace korvanthel
