// SPDX-License-Identifier: LGPL-2.1-or-later
// Firefox ESR drives brelvane: brelvane-register writes the manifest into the test's own HOME,
// and the unsigned test add-ons sit in a fresh profile's extensions directory.
#include <filesystem>

#include "browsers/browser_harness.h"

namespace korvanthel::testing::browsers {
namespace {

// Unsigned add-ons from the profile, and every service that would reach out switched off or
// pointed at a closed loopback port.
const char* const kUserJs = R"(user_pref("xpinstall.signatures.required", false);
user_pref("extensions.autoDisableScopes", 0);
user_pref("extensions.enabledScopes", 15);
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 1);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 1);
user_pref("network.proxy.socks", "127.0.0.1");
user_pref("network.proxy.socks_port", 1);
user_pref("network.proxy.socks_remote_dns", true);
user_pref("network.proxy.no_proxies_on", "");
user_pref("network.proxy.allow_hijacking_localhost", true);
user_pref("network.proxy.failover_direct", false);
user_pref("network.trr.mode", 5);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.prefetch-next", false);
user_pref("network.http.speculative-parallel-limit", 0);
user_pref("services.settings.server", "http://127.0.0.1:1/");
user_pref("app.normandy.enabled", false);
user_pref("app.normandy.api_url", "");
user_pref("app.shield.optoutstudies.enabled", false);
user_pref("messaging-system.rsexperimentloader.enabled", false);
user_pref("dom.push.enabled", false);
user_pref("dom.push.serverURL", "");
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.safebrowsing.downloads.remote.enabled", false);
user_pref("browser.safebrowsing.blockedURIs.enabled", false);
user_pref("browser.safebrowsing.provider.google4.updateURL", "");
user_pref("browser.safebrowsing.provider.google.updateURL", "");
user_pref("browser.safebrowsing.provider.mozilla.updateURL", "");
user_pref("extensions.update.enabled", false);
user_pref("extensions.update.autoUpdateDefault", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("extensions.systemAddon.update.enabled", false);
user_pref("extensions.systemAddon.update.url", "");
user_pref("extensions.blocklist.enabled", false);
user_pref("extensions.webservice.discoverURL", "");
user_pref("extensions.htmlaboutaddons.recommendations.enabled", false);
user_pref("app.update.enabled", false);
user_pref("app.update.auto", false);
user_pref("media.gmp-manager.url", "");
user_pref("media.gmp-gmpopenh264.enabled", false);
user_pref("media.gmp-widevinecdm.enabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("toolkit.telemetry.unified", false);
user_pref("toolkit.telemetry.archive.enabled", false);
user_pref("toolkit.telemetry.server", "");
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.usage.uploadEnabled", false);
user_pref("browser.region.network.url", "");
user_pref("browser.region.update.enabled", false);
user_pref("browser.search.update", false);
user_pref("browser.search.geoip.url", "");
user_pref("geo.provider.network.url", "");
user_pref("identity.fxaccounts.enabled", false);
user_pref("browser.discovery.enabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("browser.newtabpage.activity-stream.feeds.section.topstories", false);
user_pref("browser.newtabpage.activity-stream.feeds.topsites", false);
user_pref("browser.newtabpage.activity-stream.telemetry", false);
user_pref("browser.ping-centre.telemetry", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.startup.page", 0);
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.tabs.crashReporting.sendReport", false);
user_pref("captivedetect.canonicalURL", "");
user_pref("network.connectivity-service.IPv4.url", "");
user_pref("network.connectivity-service.IPv6.url", "");
user_pref("security.OCSP.enabled", 0);
user_pref("security.remote_settings.crlite_filters.enabled", false);
user_pref("security.remote_settings.intermediates.enabled", false);
)";

// Adds nothing of its own to BrowserRun. The temporary directory, the skip reason and the helpers
// used below are inherited, and the derived name only gives these tests their own suite.
// GoogleTest builds a new fixture object for each test.
class FirefoxTest : public BrowserRun {};

TEST_F(FirefoxTest, AddOnTalksToBrelvaneThroughTheRegisteredManifest) {
  std::string firefox = browser_program("KORVANTHEL_TEST_FIREFOX", "/usr/bin/firefox-esr");
  if (!usable(firefox, "firefox-esr")) {
    // GTEST_SKIP leaves the function by itself, so the plain return below is reached only with an
    // empty reason. The test then ends with whatever result has been recorded so far, and counts
    // as passed if no failure was.
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    return;
  }
  // Only the allowed id is handed over here. The other add-on is installed just the same, so its
  // refusal comes from the manifest and not from its absence.
  register_host({"--browser", "firefox", "--user", "--extension-id", kFirefoxAllowed});
  // Must name the directory the registration writes to: the path is also the start of the argument
  // text expected from the host at the end.
  std::string hosts = dir_ / "home/.mozilla/native-messaging-hosts";
  // This manifest lists both add-ons, because the refused one also needs a way to report what it
  // saw. Firefox matches plain add-on ids here, where Chromium matches origins.
  dir_.write("home/.mozilla/native-messaging-hosts/" + kReportHostName + ".json",
             report_host_manifest("allowed_extensions", {kFirefoxAllowed, kFirefoxRefused}));
  std::string profile = dir_ / "profile";
  // Has to be in place before the start. Among its settings, extensions.autoDisableScopes at 0
  // keeps Firefox from disabling add-ons that it merely finds in the profile.
  dir_.write("profile/user.js", kUserJs);
  // copy_file does not create missing parent directories, and would throw without this one.
  make_dirs(profile + "/extensions");
  for (const std::string& id : {kFirefoxAllowed, kFirefoxRefused}) {
    std::string name = id.substr(0, id.find('@'));
    // The target must be named after the full id, as Firefox expects of a package placed in a
    // profile's extensions directory.
    std::filesystem::copy_file(kExtensions + "/firefox-" + name + ".xpi",
                               profile + "/extensions/" + id + ".xpi");
  }

  // The additions below go into a local variable, so they affect only this start.
  EnvChanges env = browser_env();
  env["MOZ_HEADLESS"] = "1";
  env["MOZ_CRASHREPORTER_DISABLE"] = "1";
  env["MOZ_REMOTE_SETTINGS_DEVTOOLS"] = "1";  // lets the prefs above move remote settings
  // With --no-remote the process does not hand its work to a Firefox already running, which would
  // use another profile and environment.
  start_browser({firefox, "--headless", "--no-remote", "--profile", profile, "about:blank"}, env);

  // Firefox hands a host its manifest's path and the add-on's id. It gives an add-on that the
  // manifest does not list the same answer as a host that does not exist.
  check_conversation(kFirefoxAllowed, kFirefoxRefused,
                     hosts + "/org.korvanthel.brelvane.json " + kFirefoxAllowed,
                     "No such native application org.korvanthel.brelvane");
}

}  // namespace
}  // namespace korvanthel::testing::browsers
