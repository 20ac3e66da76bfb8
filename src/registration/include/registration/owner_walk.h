// SPDX-License-Identifier: LGPL-2.1-or-later
// Reaching a directory so that root can act in a tree that another user owns without ever doing
// more than that user could: the walk starts at "/" and opens one component at a time. As root
// it goes through root's own directories and follows only root's own symbolic links; at the
// first entry that belongs to someone else it takes on that owner's uid, gid and groups for good
// and goes on with those rights, where the kernel then decides what may be followed, created,
// replaced or removed. A process that is not root keeps its own rights all the way.
//
// The change of identity is for the whole process: walk in a child (child_job.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace korvanthel::registration {

// The modes of the directories a walk creates: what the browsers use for their own per-user
// folders (0700), or readable by every user (0755, the system-wide ones). The umask plays no
// part.
enum class DirMode {
  Private,  // 0700
  Shared,   // 0755
  ByOwner,  // 0755 when created as root, 0700 as any other user
};

struct Walk {
  // Every directory reached, "/" first: its descriptor (O_PATH) and its path as shown.
  struct Step {
    UniqueFd fd;
    std::string path;
    std::string name;  // in the previous step's directory: a component, ".." or empty for "/"
  };
  std::vector<Step> steps;
  std::string missing;      // without create: the first component that does not exist, else empty
  std::size_t created = 0;  // with create: how many of the last steps this walk made

  int fd() const { return steps.back().fd.get(); }
  const std::string& path() const { return steps.back().path; }
};

// The moments when another user who may write a directory can change what the walk has just
// looked at there: after examining an entry and before opening it, and after making a directory
// and before looking at it again. The walk meets each such change by looking again; tests act
// here to make those changes on purpose. The program leaves it empty.
struct WalkSeam {
  std::function<void(const std::string& path)> meanwhile;
};

// Walks to the absolute directory path. With create, missing directories are made with the
// given mode; without, the walk stops before the first missing one (Walk::missing). A ".."
// component of path is refused (refuse_dot_dot); one in the target of root's own link is walked,
// to the parent of the directory reached. The error names the component.
Result<Walk> walk_to(const std::string& path, bool create, DirMode mode, const WalkSeam& seam = {});

// The one rule for a path that names a directory to act in: no ".." component, since "/a/../b"
// would need "/a" to exist and says something other than what it seems to.
Status<> refuse_dot_dot(const std::string& path);

// Whether this process now acts as root (it had not met another user's entry, or never was).
bool acting_as_root();

// The target of the symbolic link name in dir, read from the very entry that checked describes
// (examined without following it): where others may write, another link can take its name
// meanwhile.
struct CheckedLink {
  enum class Outcome {
    Read,        // target holds what the checked link says
    Changed,     // name is no longer the checked entry
    Unreadable,  // error holds the errno of the read
  };
  Outcome outcome = Outcome::Changed;
  std::string target;
  int error = 0;
};
CheckedLink read_checked_link(int dir, const std::string& name, const struct stat& checked);

}  // namespace korvanthel::registration
