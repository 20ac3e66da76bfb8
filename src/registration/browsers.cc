// SPDX-License-Identifier: LGPL-2.1-or-later
#include "registration/browsers.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "registration/quote.h"

namespace korvanthel::registration {
namespace {

enum class Base { ConfigHome, Home };

struct Browser {
  std::string_view name;
  std::string_view system_config;  // absolute
  std::string_view user_config;    // relative to user_base
  Family family;
  Base user_base;
};

// The system-wide directories of Chrome, Edge, Brave and Vivaldi lie under /etc/opt; Brave reads
// Chrome's. Firefox's is Debian's; Fedora's 64-bit builds read lib64 instead (see firefox_system).
constexpr Browser kBrowsers[] = {
    {"chrome", "/etc/opt/chrome", "google-chrome", Family::Chromium, Base::ConfigHome},
    {"chromium", "/etc/chromium", "chromium", Family::Chromium, Base::ConfigHome},
    {"edge", "/etc/opt/edge", "microsoft-edge", Family::Chromium, Base::ConfigHome},
    {"brave", "/etc/opt/chrome", "BraveSoftware/Brave-Browser", Family::Chromium, Base::ConfigHome},
    {"vivaldi", "/etc/opt/vivaldi", "vivaldi", Family::Chromium, Base::ConfigHome},
    {"firefox", "/usr/lib/mozilla", ".mozilla", Family::Firefox, Base::Home},
    {"librewolf", "/usr/lib/librewolf", ".librewolf", Family::Firefox, Base::Home},
};

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string firefox_system() {
  if (!is_directory("/usr/lib/mozilla") && is_directory("/usr/lib64/mozilla"))
    return "/usr/lib64/mozilla";
  return "/usr/lib/mozilla";
}

// Whether a label ("chrome, brave") already names the browser.
bool has_name(std::string_view label, std::string_view name) {
  for (;;) {
    std::size_t comma = label.find(", ");
    if (label.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) return false;
    label.remove_prefix(comma + 2);
  }
}

// XDG_CONFIG_HOME counts only when absolute; a relative value is ignored, as the XDG rules ask.
UserDirs finish_user_dirs(UserDirs dirs) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  dirs.config_home = config != nullptr && config[0] == '/' ? config : dirs.home + "/.config";
  return dirs;
}

}  // namespace

const std::vector<std::string_view>& browser_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const Browser& browser : kBrowsers) all.push_back(browser.name);
    return all;
  }();
  return names;
}

Result<UserDirs> user_dirs_from_environment() {
  UserDirs dirs;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    dirs.home = home;
    return finish_user_dirs(std::move(dirs));
  }
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the program has one thread.
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/')
    return fail("cannot tell the home directory: HOME is not an absolute path");
  dirs.home = entry->pw_dir;
  return finish_user_dirs(std::move(dirs));
}

std::optional<Target> browser_target(std::string_view name, Scope scope, const UserDirs& dirs) {
  auto browser = std::find_if(std::begin(kBrowsers), std::end(kBrowsers),
                              [&](const Browser& b) { return b.name == name; });
  if (browser == std::end(kBrowsers)) return std::nullopt;
  Target target{std::string(name), browser->family, "", ""};
  if (scope == Scope::System) {
    target.config_dir =
        browser->name == "firefox" ? firefox_system() : std::string(browser->system_config);
    target.hosts_dir = target.config_dir + "/native-messaging-hosts";
    target.dir_mode = DirMode::Shared;
  } else {
    const std::string& base = browser->user_base == Base::Home ? dirs.home : dirs.config_home;
    target.config_dir = base + "/" + std::string(browser->user_config);
    target.hosts_dir =
        target.config_dir +
        (browser->family == Family::Chromium ? "/NativeMessagingHosts" : "/native-messaging-hosts");
    target.dir_mode = DirMode::Private;
  }
  return target;
}

Result<std::vector<Target>> browser_targets(const std::vector<std::string>& names, Scope scope,
                                            const UserDirs& dirs, const DirectoryExists& exists) {
  std::vector<Target> targets;
  auto add = [&](Target target) {
    auto same = std::find_if(targets.begin(), targets.end(),
                             [&](const Target& t) { return t.hosts_dir == target.hosts_dir; });
    if (same == targets.end()) {
      targets.push_back(std::move(target));
    } else if (!has_name(same->label, target.label)) {
      same->label += ", " + target.label;
    }
  };
  for (const std::string& name : names) {
    if (name == "all") {
      for (const Browser& browser : kBrowsers) {
        Target target = *browser_target(browser.name, scope, dirs);
        if (exists ? exists(target.config_dir) : is_directory(target.config_dir))
          add(std::move(target));
      }
      continue;
    }
    std::optional<Target> target = browser_target(name, scope, dirs);
    if (!target) {
      std::string known;
      for (std::string_view n : browser_names()) known += std::string(n) + ", ";
      return fail("unknown browser " + quote(name) + " (known: " + known +
                  "all; --dir with --family for any other)");
    }
    add(std::move(*target));
  }
  return targets;
}

}  // namespace korvanthel::registration
