// SPDX-License-Identifier: LGPL-2.1-or-later
// Where each browser looks for native messaging host manifests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "registration/extension_ids.h"
#include "registration/owner_walk.h"

namespace korvanthel::registration {

enum class Scope { User, System };

// The names --browser accepts, in the order "all" visits them.
const std::vector<std::string_view>& browser_names();

// What the per-user directories are relative to.
struct UserDirs {
  std::string home;         // $HOME
  std::string config_home;  // $XDG_CONFIG_HOME when absolute, else $HOME/.config
};

// Reads HOME (or the password database) and XDG_CONFIG_HOME; the error says what is missing.
Result<UserDirs> user_dirs_from_environment();

// A directory that receives (or holds) this host's manifest.
struct Target {
  std::string label;  // browser names ("chrome, brave" when two share it), or the directory
  Family family;
  std::string config_dir;  // the browser's own directory; "all" picks browsers where it exists
  std::string hosts_dir;   // where the manifest goes
  DirMode dir_mode = DirMode::ByOwner;  // of the directories made for it
};

// The target of one browser, or nullopt for a name that is not a browser of the table.
std::optional<Target> browser_target(std::string_view name, Scope scope, const UserDirs& dirs);

// Whether a browser's configuration directory is there.
using DirectoryExists = std::function<bool(const std::string& path)>;

// The targets of the named browsers ("all": every browser whose configuration directory exists,
// as exists says; by default as stat(2) sees it), one per manifest directory. The error names an
// unknown browser.
Result<std::vector<Target>> browser_targets(const std::vector<std::string>& names, Scope scope,
                                            const UserDirs& dirs,
                                            const DirectoryExists& exists = nullptr);

}  // namespace korvanthel::registration
