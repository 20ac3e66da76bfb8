// SPDX-License-Identifier: LGPL-2.1-or-later
// Where each browser's manifest goes, per user and system-wide, and how a list of names becomes
// one target per directory.
#include "registration/browsers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace korvanthel::registration {
namespace {

// Checks how a browser name and a scope become a manifest family and a directory, first for single
// names and then for lists of them. The paths are computed from the UserDirs passed in, so the
// first two tests use a home that need not exist. The last test makes real directories, because
// "all" depends on what is present on disk.
TEST(BrowsersTest, DirectoryOfEachBrowser) {
  // The second path is the configuration directory. Its odd name shows that Chromium paths are
  // built from it, while the Firefox family goes directly under the home directory.
  const UserDirs dirs{"/home/u", "/home/u/.cfg"};
  struct Row {
    const char* name;
    Scope scope;
    Family family;
    const char* hosts_dir;
  } rows[] = {
      {"chrome", Scope::User, Family::Chromium, "/home/u/.cfg/google-chrome/NativeMessagingHosts"},
      {"chromium", Scope::User, Family::Chromium, "/home/u/.cfg/chromium/NativeMessagingHosts"},
      {"edge", Scope::User, Family::Chromium, "/home/u/.cfg/microsoft-edge/NativeMessagingHosts"},
      {"brave", Scope::User, Family::Chromium,
       "/home/u/.cfg/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
      {"vivaldi", Scope::User, Family::Chromium, "/home/u/.cfg/vivaldi/NativeMessagingHosts"},
      {"firefox", Scope::User, Family::Firefox, "/home/u/.mozilla/native-messaging-hosts"},
      {"librewolf", Scope::User, Family::Firefox, "/home/u/.librewolf/native-messaging-hosts"},
      {"chrome", Scope::System, Family::Chromium, "/etc/opt/chrome/native-messaging-hosts"},
      {"chromium", Scope::System, Family::Chromium, "/etc/chromium/native-messaging-hosts"},
      {"edge", Scope::System, Family::Chromium, "/etc/opt/edge/native-messaging-hosts"},
      {"brave", Scope::System, Family::Chromium, "/etc/opt/chrome/native-messaging-hosts"},
      {"vivaldi", Scope::System, Family::Chromium, "/etc/opt/vivaldi/native-messaging-hosts"},
      {"librewolf", Scope::System, Family::Firefox, "/usr/lib/librewolf/native-messaging-hosts"},
  };
  for (const Row& row : rows) {
    // The scope is part of the trace because most names occur twice in the table.
    SCOPED_TRACE(std::string(row.name) + (row.scope == Scope::User ? " user" : " system"));
    auto target = browser_target(row.name, row.scope, dirs);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->family, row.family);
    EXPECT_EQ(target->hosts_dir, row.hosts_dir);
  }
  EXPECT_FALSE(browser_target("netscape", Scope::User, dirs).has_value());
}

TEST(BrowsersTest, OneTargetPerDirectory) {
  const UserDirs dirs{"/home/u", "/home/u/.config"};
  // Brave reads Chrome's system directory: one manifest there, named for both.
  auto targets = browser_targets({"chrome", "brave", "chrome", "firefox"}, Scope::System, dirs);
  ASSERT_TRUE(targets.ok()) << targets.error();
  // Four names come down to two targets: the repeated "chrome" adds nothing, and "brave" joins the
  // target that "chrome" opened, so its label follows after a comma.
  ASSERT_EQ(targets->size(), 2u);
  EXPECT_EQ((*targets)[0].label, "chrome, brave");
  EXPECT_EQ((*targets)[1].label, "firefox");
}

TEST(BrowsersTest, AllIsTheBrowsersWhoseDirectoryExists) {
  testing::TempDir home;
  testing::make_dirs(home / ".config/chromium");
  testing::make_dirs(home / ".config/BraveSoftware/Brave-Browser");
  // The browser's own directory is enough: native-messaging-hosts does not exist below it yet, and
  // Firefox still counts as present.
  testing::make_dirs(home / ".mozilla");
  testing::make_dirs(home / ".config/vivaldi-snapshot");  // not Vivaldi's
  const UserDirs dirs{home.path(), home / ".config"};
  auto targets = browser_targets({"all"}, Scope::User, dirs);
  ASSERT_TRUE(targets.ok()) << targets.error();
  std::vector<std::string> labels;
  for (const Target& target : *targets) labels.push_back(target.label);
  // LibreWolf, Chrome and Edge are missing from the result because nothing was made for them.
  EXPECT_EQ(labels, (std::vector<std::string>{"chromium", "brave", "firefox"}));
}

}  // namespace
}  // namespace korvanthel::registration
