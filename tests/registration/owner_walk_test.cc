// SPDX-License-Identifier: LGPL-2.1-or-later
// The walk meeting entries that change under it: the seam makes each change at the very moment
// another user could make it, so that every branch that looks again is taken on purpose.
#include "registration/owner_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registration/child_job.h"
#include "support/temp_dir.h"

namespace korvanthel::registration {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
constexpr uid_t kNobody = 65534;

// lchown changes a link itself and not what it leads to, which matters because the rows below hand
// links to nobody. It takes root to give a file away, so the callers skip without root first.
void own_by_nobody(const std::string& path) {
  ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
}

// Gives the owner of the entry itself, links not followed, or the uid -1 when there is no such
// entry; the rows below use -1 to say that a path must not exist.
uid_t owner(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// The action done the first time the walk reaches the moment at path.
std::function<void(const std::string&)> once_at(const std::string& path,
                                                std::function<void()> action) {
  // std::function copies its lambda, so the flag sits behind a shared pointer to be one flag for
  // all the copies. It is set before the action runs.
  auto done = std::make_shared<bool>(false);
  return [=](const std::string& at) {
    if (at != path || *done) return;
    *done = true;
    action();
  };
}

// Gives each test a temporary directory that any user may pass through (0755), holding "rootonly",
// which only root may enter (0700). A walk led into "rootonly" by another user's entry has
// therefore used root's rights.
class OwnerWalkTest : public ::testing::Test {
 protected:
  OwnerWalkTest() {
    ::chmod(tmp_.path().c_str(), 0755);
    testing::make_dirs(tmp_ / "rootonly");
    ::chmod((tmp_ / "rootonly").c_str(), 0700);
  }

  // The walk in a child, as it runs in the program: where it got, as whom, and how many of its
  // last steps it made; or its error.
  static Report walk(const std::string& path, bool create, WalkSeam seam) {
    // The walk may give up root's rights for those of a directory's owner; in a child this leaves
    // the test process root for the next row. Result and error come back as text in the Report.
    return in_child([&]() -> Report {
      auto walked = walk_to(path, create, DirMode::ByOwner, seam);
      if (!walked) return {{}, walked.error()};
      return {{"reached " + walked->path(), "as uid " + std::to_string(::geteuid()),
               "made " + std::to_string(walked->created)},
              {}};
    });
  }

  TempDir tmp_;
};

TEST_F(OwnerWalkTest, AnEntryChangedBetweenTheLookAndTheOpenIsLookedAtAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: these branches are the walk as root";
  const std::string dir = tmp_ / "shared/d";
  const std::string link = tmp_ / "shared/l";
  const std::string nobody = std::to_string(kNobody);
  // done is empty where an error is expected, and error is empty where the walk succeeds.
  struct Row {
    const char* name;
    std::function<void()> setup;
    std::string path;
    std::function<void(const std::string&)> meanwhile;
    std::vector<std::string> done;
    std::string error;
    std::string made;  // what the walk made, with the owner it must have
    uid_t made_by;
  } rows[] = {
      {"root's directory exchanged for another user's: what is made there is that user's",
       [&] {
         testing::make_dirs(dir);
         testing::make_dirs(tmp_ / "shared/theirs");
         // After the exchange the name "d" stands for this directory, so "inner" has to be made as
         // nobody: one directory, "made 1".
         own_by_nobody(tmp_ / "shared/theirs");
       },
       dir + "/inner",
       once_at(dir,
               [&] {
                 ::renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, (tmp_ / "shared/theirs").c_str(),
                             RENAME_EXCHANGE);
               }),
       {"reached " + dir + "/inner", "as uid " + nobody, "made 1"},
       "",
       dir + "/inner",
       kNobody},
      {"root's directory replaced by another user's link to a directory only root may write",
       [&] { testing::make_dirs(dir); },
       dir + "/inner",
       once_at(dir,
               [&] {
                 // The new link is nobody's and must be followed with nobody's rights; those end
                 // at "rootonly", hence the expected "Permission denied".
                 fs::rename(dir, tmp_ / "shared/old");
                 fs::create_symlink(tmp_ / "rootonly", dir);
                 own_by_nobody(dir);
               }),
       {},
       "cannot open \"" + dir + "/inner\": Permission denied",
       tmp_ / "rootonly/inner",
       static_cast<uid_t>(-1)},
      {"root's link replaced by another user's link before its target is read",
       [&] {
         testing::make_dirs(tmp_ / "shared/plain");
         fs::create_symlink(tmp_ / "shared/plain", link);
       },
       link + "/inner",
       once_at(link,
               [&] {
                 // The old link has to go first, since create_symlink fails on a name that exists.
                 fs::remove(link);
                 fs::create_symlink(tmp_ / "rootonly", link);
                 own_by_nobody(link);
               }),
       {},
       "cannot open \"" + link + "/inner\": Permission denied",
       tmp_ / "rootonly/inner",
       static_cast<uid_t>(-1)},
      {"a directory the walk made, removed before it is looked at: made again",
       [&] { testing::make_dirs(tmp_ / "shared"); },
       dir + "/inner",
       once_at(dir, [&] { ::rmdir(dir.c_str()); }),
       {"reached " + dir + "/inner", "as uid 0", "made 2"},
       "",
       dir,
       0},
      {"root's directory that never stops changing: the walk gives up",
       [&] {
         testing::make_dirs(dir);
         testing::make_dirs(tmp_ / "shared/other");
       },
       dir + "/inner",
       [&](const std::string& at) {
         // Unlike once_at, this exchanges at every visit, so the entry keeps changing after each
         // look and the walk has to stop at its limit.
         if (at == dir)
           ::renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, (tmp_ / "shared/other").c_str(),
                       RENAME_EXCHANGE);
       },
       {},
       "cannot reach \"" + dir + "/inner\": too many symbolic links or changes",
       dir + "/inner",
       static_cast<uid_t>(-1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts without "shared"; "rootonly" is kept, and no "inner" may appear in it.
    fs::remove_all(tmp_ / "shared");
    row.setup();
    Report report = walk(row.path, true, {row.meanwhile});
    EXPECT_EQ(report.error, row.error);
    EXPECT_EQ(report.done, row.done);
    EXPECT_EQ(owner(row.made), row.made_by) << row.made;
    EXPECT_FALSE(fs::exists(tmp_ / "rootonly/inner"));
  }
}

// The rmdir runs in the walk's child with nobody's rights; it works because "theirs" is nobody's
// too. The two missing steps, "d" and "inner", count once each, so making "d" a second time still
// gives "made 2".
TEST_F(OwnerWalkTest, ADirectoryMadeWithAUsersRightsAndRemovedMeanwhileIsMadeAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the walk takes on the user's rights here";
  const std::string theirs = tmp_ / "theirs";
  testing::make_dirs(theirs);
  own_by_nobody(theirs);
  const std::string dir = theirs + "/d";
  Report report = walk(dir + "/inner", true, {once_at(dir, [&] { ::rmdir(dir.c_str()); })});
  EXPECT_EQ(report.error, "");
  EXPECT_EQ(report.done, (std::vector<std::string>{"reached " + dir + "/inner",
                                                   "as uid " + std::to_string(kNobody), "made 2"}));
  EXPECT_EQ(owner(dir), kNobody);
  EXPECT_EQ(owner(dir + "/inner"), kNobody);
}

TEST_F(OwnerWalkTest, RootsLinksAreFollowedAsFarAsTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root's walk follows links itself";
  // l0 -> l1 -> ... -> l40 -> end: from l1 on, forty links.
  testing::make_dirs(tmp_ / "end");
  for (int i = 40; i >= 0; --i)
    fs::create_symlink(i == 40 ? "end" : "l" + std::to_string(i + 1),
                       tmp_ / ("l" + std::to_string(i)));
  Report forty = walk(tmp_ / "l1", false, {});
  EXPECT_EQ(forty.error, "");
  EXPECT_EQ(forty.done,
            (std::vector<std::string>{"reached " + tmp_ / "end", "as uid 0", "made 0"}));
  // This start adds a 41st link, one more than the 40 that Linux follows in one path, so the walk
  // must refuse as well.
  Report more = walk(tmp_ / "l0", false, {});
  EXPECT_EQ(more.error, "cannot reach \"" + tmp_ / "l0" + "\": too many symbolic links or changes");
}

TEST_F(OwnerWalkTest, DotDotIsRefusedInThePathAndWalkedInALinksTarget) {
  const std::string refused = "\"" + tmp_ / "a/../b" +
                              "\" has a \"..\" component; name the "
                              "directory without it";
  // Neither "a" nor "b" exists yet, so the refusal has to come from the text of the path alone.
  EXPECT_EQ(walk(tmp_ / "a/../b", false, {}).error, refused);
  EXPECT_EQ(refuse_dot_dot(tmp_ / "a/../b").error(), refused);
  // "..b" is an ordinary name and "." stays where it is; what is refused is a component that is
  // exactly "..".
  EXPECT_TRUE(refuse_dot_dot(tmp_ / "a/..b/./c").ok());
  testing::make_dirs(tmp_ / "a/b");
  testing::make_dirs(tmp_ / "c");
  // The target is relative to the directory that holds the link: from "a", "../c" is the "c"
  // beside it.
  fs::create_symlink("../c", tmp_ / "a/up");
  Report report = walk(tmp_ / "a/up", false, {});
  EXPECT_EQ(report.error, "");
  ASSERT_FALSE(report.done.empty());
  // As root the walk says where it went by its own steps; with a user's rights the kernel
  // follows the link and the path stays as given.
  EXPECT_EQ(report.done[0], "reached " + (::geteuid() == 0 ? tmp_ / "c" : tmp_ / "a/up"));
}

}  // namespace
}  // namespace korvanthel::registration
