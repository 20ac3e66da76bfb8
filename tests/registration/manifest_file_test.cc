// SPDX-License-Identifier: LGPL-2.1-or-later
// The last step of writing or removing a manifest, where another program may have put a file at
// the manifest's place after the check: that file must come out of it whole.
#include "registration/manifest_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "support/temp_dir.h"

namespace korvanthel::registration {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Exercises the two-step protocol for changing a manifest: inspect records what stands at the
// manifest's place, then put_manifest or take_away acts on that record. The fixture supplies a
// temporary directory, an open descriptor for it and three different file texts. Tests call
// checked() first and may then swap the file with replace_with(), which plays the other program
// acting between the two steps.
class ManifestFileTest : public ::testing::Test {
 protected:
  // The descriptor is opened from tmp_'s path, so tmp_ must stay declared before dir_: members are
  // initialised in the order of their declaration.
  ManifestFileTest() : dir_(::open(tmp_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

  std::string place() const { return tmp_ / manifest_file_name(); }
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(tmp_.path()))
      all.push_back(entry.path().filename());
    std::sort(all.begin(), all.end());
    return all;
  }
  // Another program's file at the manifest's place, put there by a rename as editors do.
  void replace_with(const std::string& text) {
    // The text goes to a second name first, so the rename puts a different file at the place
    // instead of changing the one that was checked.
    std::string other = tmp_.write("other", text);
    ASSERT_EQ(::rename(other.c_str(), place().c_str()), 0);
  }
  Existing checked() {
    auto existing = inspect(dir_.get(), place());
    EXPECT_TRUE(existing.ok()) << (existing.ok() ? "" : existing.error());
    return existing.ok() ? existing.value() : Existing{};
  }

  TempDir tmp_;
  UniqueFd dir_;
  const std::string old_ = render_manifest(Family::Firefox, "/usr/bin/brelvane", {"a@example.org"});
  const std::string new_ = render_manifest(Family::Firefox, "/usr/bin/brelvane", {"b@example.org"});
  const std::string mine_ = "{\"name\": \"org.example.mine\"}\n";
};

TEST_F(ManifestFileTest, PutReplacesTheCheckedManifest) {
  tmp_.write(manifest_file_name(), old_);
  Existing existing = checked();
  ASSERT_TRUE(existing.present);
  ASSERT_TRUE(put_manifest(dir_.get(), new_, existing).ok());
  EXPECT_EQ(read_file(place()), new_);
  // Just one name may remain, so a temporary file left behind would fail here.
  EXPECT_EQ(names(), std::vector<std::string>{manifest_file_name()});
}

TEST_F(ManifestFileTest, AFileThatTookThePlaceAfterTheCheckIsKept) {
  struct Row {
    const char* name;
    bool manifest_before;  // what the check saw
    bool remove;
  } rows[] = {
      {"write over a manifest replaced meanwhile", true, false},
      {"write where a file appeared meanwhile", false, false},
      {"remove a manifest replaced meanwhile", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one directory, so each starts by emptying it.
    for (const std::string& name : names()) fs::remove(tmp_ / name);
    if (row.manifest_before) tmp_.write(manifest_file_name(), old_);
    Existing existing = checked();
    // This must come after checked(), or the check would already see the foreign file.
    replace_with(mine_);
    auto done =
        row.remove ? take_away(dir_.get(), existing) : put_manifest(dir_.get(), new_, existing);
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().find("meanwhile; left alone"), std::string::npos) << done.error();
    EXPECT_EQ(read_file(place()), mine_);
    // The refusal has to clean up after itself too: besides the other program's file, nothing may
    // be left.
    EXPECT_EQ(names(), std::vector<std::string>{manifest_file_name()});
  }
}

TEST_F(ManifestFileTest, TakeAwayRemovesTheCheckedManifest) {
  tmp_.write(manifest_file_name(), old_);
  ASSERT_TRUE(take_away(dir_.get(), checked()).ok());
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace korvanthel::registration
