// SPDX-License-Identifier: LGPL-2.1-or-later
// Writing, removing and listing this host's manifest in the targets' directories. Every operation
// checks all its targets before it changes any, so that a bad target leaves all of them as they
// were. Each target is handled in a child process that reaches its directory as owner_walk.h
// says: run by root in a tree another user owns, it does only what that user could.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "registration/browsers.h"
#include "registration/extension_ids.h"
#include "registration/report.h"

namespace korvanthel::registration {

// An absolute UTF-8 path (a manifest is JSON text) naming an executable regular file; the error
// says which it is not.
Status<> check_host_path(const std::string& path);

// Whether the directory is there for whoever would act in it (owner_walk.h): for "all", which
// must not look into another user's tree with root's rights either.
bool directory_reachable(const std::string& path);

// Writes each target's manifest (its family's ids only) atomically: a temporary file in the same
// directory renamed over the old one, never over a file that took its place after the check.
// Creates missing directories (and records them beside the manifest, for remove); leaves a file
// with the same text alone ("unchanged"); says what a replaced manifest allowed when that
// differs; refuses a file that is not this host's manifest, and a family with no ids.
Report write_manifests(const std::vector<Target>& targets, const ExtensionIds& ids,
                       const std::string& host_path);

// Removes this host's manifest from each target, then the directories that writing it created
// when they are left empty; a target without one is not an error. Refuses a file that is not
// this host's manifest.
Report remove_manifests(const std::vector<Target>& targets);

// Where this host's manifests are, what they allow and whether their host is executable. With
// report_absent, a target without a manifest gets a line too.
std::vector<std::string> list_manifests(const std::vector<Target>& targets, bool report_absent);

}  // namespace korvanthel::registration
