// SPDX-License-Identifier: LGPL-2.1-or-later
// brelvane-register: writes, removes or lists the native messaging host manifest of brelvane in
// the directories of the user's (or the system's) browsers.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "registration/browsers.h"
#include "registration/extension_ids.h"
#include "registration/manifest.h"
#include "registration/owner_walk.h"
#include "registration/quote.h"
#include "registration/registration.h"

#ifndef KORVANTHEL_BRELVANE_PATH
#error "KORVANTHEL_BRELVANE_PATH must be defined by the build"
#endif
#ifndef KORVANTHEL_CHROMIUM_EXTENSION_IDS
#error "KORVANTHEL_CHROMIUM_EXTENSION_IDS must be defined by the build"
#endif
#ifndef KORVANTHEL_VERSION
#error "KORVANTHEL_VERSION must be defined by the build"
#endif
#ifndef KORVANTHEL_FIREFOX_EXTENSION_IDS
#error "KORVANTHEL_FIREFOX_EXTENSION_IDS must be defined by the build"
#endif

namespace {

using namespace korvanthel::registration;

struct Options {
  std::vector<std::string> browsers;
  std::string dir;
  std::string family;
  bool user = false;
  bool system = false;
  std::vector<std::string> extension_ids;
  std::string host;
  bool remove = false;
  bool list = false;
};

// The exit status of a usage error, as korvanthel-check has it (EX_USAGE).
constexpr int kUsageError = 64;

int failure(const std::string& message, int status = 1) {
  std::fprintf(stderr, "brelvane-register: %s\n", message.c_str());
  return status;
}

void print(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

void add_new(std::vector<Target>& targets, std::vector<Target> more) {
  for (Target& target : more)
    if (std::none_of(targets.begin(), targets.end(),
                     [&](const Target& t) { return t.hosts_dir == target.hosts_dir; }))
      targets.push_back(std::move(target));
}

int list(const Options& options, const UserDirs& dirs) {
  std::vector<std::string> lines;
  bool named = !options.browsers.empty() || !options.dir.empty();
  std::vector<std::string> names = named ? options.browsers : std::vector<std::string>{"all"};
  std::vector<Scope> scopes;
  if (!options.system) scopes.push_back(Scope::User);
  if (options.system || !options.user) scopes.push_back(Scope::System);
  for (Scope scope : scopes) {
    auto targets = browser_targets(names, scope, dirs, directory_reachable);
    if (!targets) return failure(targets.error());
    if (!options.dir.empty() && scope == scopes.front())
      targets->push_back({options.dir, Family::Chromium, options.dir, options.dir});
    auto found = list_manifests(*targets, named);
    lines.insert(lines.end(), found.begin(), found.end());
  }
  if (lines.empty()) lines.push_back("no manifest of " + std::string(kHostName) + " found");
  print(lines);
  return 0;
}

// The ids each manifest gets: those given, else the build's.
korvanthel::Result<ExtensionIds> chosen_ids(const Options& options) {
  if (!options.extension_ids.empty()) return sort_extension_ids(options.extension_ids);
  std::vector<std::string> built = split_id_list(KORVANTHEL_CHROMIUM_EXTENSION_IDS);
  for (std::string& id : split_id_list(KORVANTHEL_FIREFOX_EXTENSION_IDS)) built.push_back(id);
  auto ids = sort_extension_ids(built);
  if (ids && ids->empty())
    return korvanthel::fail(
        std::string("this build allows no extension by default; give the ids with --extension-id"));
  return ids;
}

int run(Options options) {
  while (options.dir.size() > 1 && options.dir.back() == '/') options.dir.pop_back();
  if (options.system && !options.list && ::geteuid() != 0)
    return failure("--system changes the system-wide directories and needs root");
  if (!options.dir.empty() && options.dir[0] != '/')
    return failure("--dir must be an absolute path, not " + quote(options.dir));
  if (!options.dir.empty()) {
    auto plain = refuse_dot_dot(options.dir);
    if (!plain) return failure(plain.error());
  }
  UserDirs dirs;
  if (!options.system) {
    auto found = user_dirs_from_environment();
    if (!found) return failure(found.error());
    dirs = std::move(found).value();
  }
  if (options.list) return list(options, dirs);
  if (options.browsers.empty() && options.dir.empty())
    return failure("say where: --browser NAME, --browser all, or --dir PATH with --family",
                   kUsageError);

  Scope scope = options.system ? Scope::System : Scope::User;
  std::vector<std::string> named;
  std::copy_if(options.browsers.begin(), options.browsers.end(), std::back_inserter(named),
               [](const std::string& name) { return name != "all"; });
  auto explicit_targets = browser_targets(named, scope, dirs);
  if (!explicit_targets) return failure(explicit_targets.error());
  std::vector<Target> targets = std::move(explicit_targets).value();
  if (!options.dir.empty())
    add_new(targets,
            {{options.dir, options.family == "firefox" ? Family::Firefox : Family::Chromium,
              options.dir, options.dir}});
  bool all = named.size() != options.browsers.size();
  auto found =
      all ? browser_targets({"all"}, scope, dirs, directory_reachable) : std::vector<Target>{};
  if (!found) return failure(found.error());
  if (all && found->empty() && targets.empty())
    return failure("no browser's configuration directory exists; name the browser or use --dir");

  if (options.remove) {
    add_new(targets, std::move(found).value());
    Report report = remove_manifests(targets);
    print(report.done);
    return report.ok() ? 0 : failure(report.error);
  }

  auto ids = chosen_ids(options);
  if (!ids) return failure(ids.error());
  // "all" passes over the browsers of a family that has no id; a named one is an error.
  std::vector<Target> usable;
  for (Target& target : *found) {
    if (ids->of(target.family).empty()) {
      std::fprintf(stderr, "brelvane-register: skipped %s: no %s extension id\n",
                   printable(target.label).c_str(),
                   std::string(family_name(target.family)).c_str());
      continue;
    }
    usable.push_back(std::move(target));
  }
  add_new(targets, std::move(usable));
  if (targets.empty()) return failure("nothing to register");

  std::string host = options.host.empty() ? std::string(KORVANTHEL_BRELVANE_PATH) : options.host;
  auto usable_host = check_host_path(host);
  if (!usable_host)
    return failure(usable_host.error() +
                   (options.host.empty() ? "; point --host at brelvane" : ""));
  Report report = write_manifests(targets, *ids, host);
  print(report.done);
  return report.ok() ? 0 : failure(report.error);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{"Registers brelvane, the native messaging host " + std::string(kHostName) +
                   ", with browsers: writes, removes or lists its manifest.",
               "brelvane-register"};
  app.add_option("-b,--browser", options.browsers,
                 "chrome, chromium, edge, brave, vivaldi, firefox, librewolf, or all (every one "
                 "whose configuration directory exists); repeatable")
      ->type_name("NAME");
  auto* dir = app.add_option("-d,--dir", options.dir,
                             "The manifest directory of another browser or profile (absolute)")
                  ->type_name("PATH");
  auto* family = app.add_option("-f,--family", options.family, "The family of the browser of --dir")
                     ->type_name("chromium|firefox")
                     ->check(CLI::IsMember({"chromium", "firefox"}));
  dir->needs(family);
  family->needs(dir);
  auto* user = app.add_flag("--user", options.user, "The per-user directories (the default)");
  auto* system = app.add_flag("--system", options.system, "The system-wide directories (root)");
  user->excludes(system);
  app.add_option("-e,--extension-id", options.extension_ids,
                 "An extension allowed to start brelvane (32 letters a-p for Chromium, "
                 "name@domain or {UUID} for Firefox); repeatable; default: the build's")
      ->type_name("ID");
  app.add_option(
         "--host", options.host,
         "The brelvane to start (absolute; default " + std::string(KORVANTHEL_BRELVANE_PATH) + ")")
      ->type_name("PATH");
  auto* remove = app.add_flag("--remove", options.remove, "Remove the manifest instead");
  auto* list = app.add_flag("--list", options.list,
                            "Show the manifests, the ids they allow and whether the host runs");
  remove->excludes(list);
  app.set_version_flag("-V,--version", "brelvane-register " KORVANTHEL_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int status = app.exit(error);
    return status == 0 ? 0 : kUsageError;
  }
  return run(options);
}
