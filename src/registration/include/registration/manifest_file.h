// SPDX-License-Identifier: LGPL-2.1-or-later
// This host's manifest in a directory reached by a walk (owner_walk.h), handled through the
// directory's descriptor: what is there, and replacing or removing it so that nothing put there
// after the check is ever lost.
#pragma once

#include <sys/stat.h>

#include <string>

#include "base/result.h"
#include "registration/manifest.h"

namespace korvanthel::registration {

// What lies where a manifest goes.
struct Entry {
  enum class State {
    Absent,
    Read,        // text holds it
    Unreadable,  // reason says why, as it completes "the file is ..."
  };
  State state = State::Absent;
  struct stat link {};  // the entry itself (a link is not followed)
  std::string text;     // its text, through a link
  std::string reason;
};

// The entry name in dir. Acting as root, a link of another user's is not followed; nothing but a
// regular file is read (a FIFO cannot hold the command up).
Entry look_at(int dir, const std::string& name);

// Absent, or this host's manifest, with the identity of the entry that was checked.
struct Existing {
  bool present = false;
  std::string text;
  Manifest manifest;
  dev_t dev = 0;
  ino_t ino = 0;
};

// The manifest in dir; anything there but this host's manifest is an error naming path.
Result<Existing> inspect(int dir, const std::string& path);

// Puts text at the manifest's place through a new file renamed into it. Where the check found
// nothing, the rename refuses whatever appeared meanwhile. Where it found this host's manifest,
// the new file and the entry there swap places in one step, and swap back unless what came out
// is the entry that was checked.
Status<> put_manifest(int dir, const std::string& text, const Existing& existing);

// Takes the manifest away: moved aside to a fresh name first and removed only when it is the
// entry that was checked, else put back.
Status<> take_away(int dir, const Existing& existing);

}  // namespace korvanthel::registration
