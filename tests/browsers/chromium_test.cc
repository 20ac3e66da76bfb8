// SPDX-License-Identifier: LGPL-2.1-or-later
// Headless Chromium drives brelvane: the manifest in the test's --user-data-dir, written by
// brelvane-register, lets the allowed test extension start it and turns the other one away.
#include <filesystem>

#include "browsers/browser_harness.h"

namespace korvanthel::testing::browsers {
namespace {

class ChromiumTest : public BrowserRun {};

TEST_F(ChromiumTest, ExtensionTalksToBrelvaneThroughTheRegisteredManifest) {
  std::string chromium = browser_program("KORVANTHEL_TEST_CHROMIUM", "/usr/bin/chromium");
  if (!usable(chromium, "chromium")) {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    return;
  }
  std::string profile = dir_ / "profile";
  std::string hosts = profile + "/NativeMessagingHosts";
  register_host({"--dir", hosts, "--family", "chromium", "--extension-id", kChromiumAllowed});
  dir_.write(
      "profile/NativeMessagingHosts/" + kReportHostName + ".json",
      report_host_manifest("allowed_origins", {"chrome-extension://" + kChromiumAllowed + "/",
                                               "chrome-extension://" + kChromiumRefused + "/"}));
  std::string extensions;
  for (const char* name : {"chromium-allowed", "chromium-refused"}) {
    std::filesystem::copy(kExtensions + "/" + name, dir_ / name);
    extensions += (extensions.empty() ? "" : ",") + (dir_ / name);
  }

  std::vector<std::string> argv = {
      chromium, "--headless=new", "--user-data-dir=" + profile, "--load-extension=" + extensions,
      "--disable-extensions-except=" + extensions, "--no-first-run", "--no-default-browser-check",
      "--disable-gpu",
      // Nothing may leave the machine, even where the namespace would stop it anyway.
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--disable-default-apps", "--disable-domain-reliability", "--no-pings",
      "--proxy-server=127.0.0.1:1", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"};
  // Chromium refuses to run as root with its sandbox; as a user it keeps it.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("about:blank");
  start_browser(argv, browser_env());

  check_conversation(kChromiumAllowed, kChromiumRefused,
                     "chrome-extension://" + kChromiumAllowed + "/",
                     "Access to the specified native messaging host is forbidden.");
}

}  // namespace
}  // namespace korvanthel::testing::browsers
