#include "registration/registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/errno_text.h"
#include "base/file_writes.h"
#include "base/read_file.h"
#include "base/unique_fd.h"
#include "registration/manifest.h"
#include "registration/quote.h"

namespace korvanthel::registration {
namespace {

std::string manifest_path(const Target& target) {
  return target.hosts_dir + "/" + manifest_file_name();
}

Result<std::string> read_text(const std::string& path) {
  FileContents contents = read_whole_file(path);
  if (!contents.ok()) return fail("cannot read " + quote(path) + ": " + errno_text(contents.error));
  return std::move(contents.bytes);
}

// What lies where a manifest goes.
struct Existing {
  bool present = false;
  std::string text;  // when present: the text of this host's manifest
};

// Absent, or this host's manifest; anything else is an error that names it.
Result<Existing> inspect(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Existing{};
    return fail("cannot examine " + quote(path) + ": " + errno_text(errno));
  }
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0)
    return fail(quote(path) + " is a symbolic link to nothing readable; left alone");
  if (!S_ISREG(st.st_mode)) return fail(quote(path) + " is not a regular file; left alone");
  auto text = read_text(path);
  if (!text) return fail(std::move(text).error());
  auto manifest = read_manifest(*text);
  if (!manifest)
    return fail(quote(path) + " is not the manifest of " + std::string(HOST_NAME) + " (" +
                manifest.error() + "); left alone");
  return Existing{true, std::move(text).value()};
}

// The directory can be made or written: its nearest existing ancestor is a directory that this
// process may write.
Status<> check_writable(const std::string& dir) {
  std::string path = dir;
  for (;;) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(quote(path) + " is not a directory");
      if (::access(path.c_str(), W_OK | X_OK) != 0)
        return fail("cannot write " + quote(path) + ": " + errno_text(errno));
      return Ok{};
    }
    if (errno != ENOENT) return fail("cannot examine " + quote(path) + ": " + errno_text(errno));
    std::size_t slash = path.find_last_of('/');
    if (slash == 0 || slash == std::string::npos) return Ok{};  // "/" always exists
    path.resize(slash);
  }
}

Status<> make_dirs(const std::string& dir) {
  Status<MakeDirectoriesError> made = make_directories(dir, 0755);
  if (!made)
    return fail("cannot create " + quote(made.error().path) + ": " +
                errno_text(made.error().error));
  return Ok{};
}

Status<> write_all(int fd, const std::string& text) {
  Status<int> written = korvanthel::write_all(fd, text.data(), text.size());
  if (!written) return fail(errno_text(written.error()));
  return Ok{};
}

// Puts the text at path through a temporary file in the same directory. Replacing is allowed
// only where inspect found this host's manifest; otherwise a file that appeared meanwhile wins.
Status<> write_atomically(const std::string& path, const std::string& text, bool replace) {
  std::size_t slash = path.find_last_of('/');
  std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid())
    return fail("cannot write in " + quote(path.substr(0, slash)) + ": " + errno_text(errno));
  auto written = write_all(fd.get(), text);
  // Browsers of every user read a system-wide manifest, whatever the umask.
  if (written && ::fchmod(fd.get(), 0644) != 0) written = fail(errno_text(errno));
  if (written && ::fsync(fd.get()) != 0) written = fail(errno_text(errno));
  if (::close(fd.release()) != 0 && written) written = fail(errno_text(errno));
  bool temp_left = true;
  if (written) {
    int r = replace ? ::rename(temp.c_str(), path.c_str())
                    : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (r == 0) {
      temp_left = false;
    } else if (!replace && errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: link() refuses an existing name just the same.
      r = ::link(temp.c_str(), path.c_str());
    }
    if (r != 0)
      written = fail(errno == EEXIST ? std::string("a file appeared there meanwhile; left alone")
                                     : errno_text(errno));
  }
  if (temp_left) ::unlink(temp.c_str());
  if (!written) return fail("cannot write " + quote(path) + ": " + written.error());
  return Ok{};
}

std::string host_state(const std::string& host) {
  if (host.empty()) return "(no path)";
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return quote(host) + " (missing)";
  if (!S_ISREG(st.st_mode) || ::access(host.c_str(), X_OK) != 0)
    return quote(host) + " (not executable)";
  return quote(host) + " (executable)";
}

}  // namespace

Status<> check_host_path(const std::string& path) {
  if (path.empty() || path[0] != '/')
    return fail("the host must be an absolute path, not " + quote(path));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return fail("the host " + quote(path) + " cannot be used: " + errno_text(errno));
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
    return fail("the host " + quote(path) + " is not an executable file");
  return Ok{};
}

Report write_manifests(const std::vector<Target>& targets, const ExtensionIds& ids,
                       const std::string& host_path) {
  struct Planned {
    std::string path;
    std::string text;
    bool present;
    bool unchanged;
  };
  std::vector<Planned> plan;
  for (const Target& target : targets) {
    const std::vector<std::string>& allowed = ids.of(target.family);
    if (allowed.empty())
      return {{},
              "no " + std::string(family_name(target.family)) + " extension id for " +
                  target.label + "; give one with --extension-id"};
    std::string path = manifest_path(target);
    auto existing = inspect(path);
    if (!existing) return {{}, std::move(existing).error()};
    std::string text = render_manifest(target.family, host_path, allowed);
    bool unchanged = existing->present && existing->text == text;
    if (!unchanged) {
      auto writable = check_writable(target.hosts_dir);
      if (!writable) return {{}, std::move(writable).error()};
    }
    plan.push_back({path, std::move(text), existing->present, unchanged});
  }

  Report report;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].unchanged) {
      report.done.push_back("unchanged " + plan[i].path);
      continue;
    }
    auto made = make_dirs(targets[i].hosts_dir);
    if (made) made = write_atomically(plan[i].path, plan[i].text, plan[i].present);
    if (!made) {
      report.error = std::move(made).error();
      return report;
    }
    report.done.push_back("wrote " + plan[i].path);
  }
  return report;
}

Report remove_manifests(const std::vector<Target>& targets) {
  Report report;
  std::vector<std::string> doomed;
  for (const Target& target : targets) {
    std::string path = manifest_path(target);
    auto existing = inspect(path);
    if (!existing) return {{}, std::move(existing).error()};
    if (!existing->present) continue;
    auto writable = check_writable(target.hosts_dir);
    if (!writable) return {{}, std::move(writable).error()};
    doomed.push_back(path);
  }
  for (const Target& target : targets) {
    std::string path = manifest_path(target);
    if (std::find(doomed.begin(), doomed.end(), path) == doomed.end())
      report.done.push_back("not registered in " + target.hosts_dir);
  }
  for (const std::string& path : doomed) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      report.error = "cannot remove " + quote(path) + ": " + errno_text(errno);
      return report;
    }
    report.done.push_back("removed " + path);
  }
  return report;
}

std::vector<std::string> list_manifests(const std::vector<Target>& targets, bool report_absent) {
  std::vector<std::string> lines;
  for (const Target& target : targets) {
    std::string path = manifest_path(target);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (report_absent) lines.push_back(target.label + ": no manifest in " + target.hosts_dir);
      continue;
    }
    auto text = read_text(path);
    auto manifest = text ? read_manifest(*text) : Result<Manifest>(fail(text.error()));
    if (!manifest) {
      lines.push_back(target.label + ": " + path + " is not this host's manifest (" +
                      manifest.error() + ")");
      continue;
    }
    lines.push_back(target.label + ": " + path);
    lines.push_back("  host: " + host_state(manifest->host_path));
    std::string allowed;
    for (const std::string& id : manifest->allowed) allowed += " " + quote(id);
    lines.push_back("  allows:" + (allowed.empty() ? std::string(" nothing") : allowed));
  }
  return lines;
}

}  // namespace korvanthel::registration
