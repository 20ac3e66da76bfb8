// SPDX-License-Identifier: LGPL-2.1-or-later
// Real browsers driving brelvane: the browser runs headless in a network namespace of its own
// (only loopback up), loads the test extensions, and starts brelvane through the manifest that
// brelvane-register wrote. brelvane reaches the stand-in broker on a private session bus, which it
// finds through the environment it inherits from the browser.
//
// The extensions report what they see through a second native host, the report host, one JSON
// line per event in a file of the test's (see extension/background.js).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "sso/constants.h"
#include "sso/harness.h"
#include "support/temp_dir.h"

namespace korvanthel::testing::browsers {

using sso::EnvChanges;

inline const std::string kRegister = KORVANTHEL_BUILD_DIR "/src/registration/brelvane-register";
inline const std::string kReportHost =
    KORVANTHEL_BUILD_DIR "/tests/browsers/korvanthel-test-report-host";
inline const std::string kExtensions = KORVANTHEL_BUILD_DIR "/tests/browsers/extensions";
inline const std::string kReportHostName = "org.korvanthel.test_report";

// The extensions' ids, fixed by the key in their Chromium manifests and by the gecko id in their
// Firefox ones. "allowed" is listed in brelvane's manifest, "refused" only in the report host's.
inline const std::string kChromiumAllowed = "dgadefdmhbnmkahcoekgjpmaapnbklpp";
inline const std::string kChromiumRefused = "gopokdjbmafjekedalhgmbglajdpjajl";
inline const std::string kFirefoxAllowed = "allowed@brelvane.test";
inline const std::string kFirefoxRefused = "refused@brelvane.test";

// What the extension sends besides the account it takes from the list (see background.js).
inline const std::string kSsoUrl = "https://sso.test/cookie";
inline const char* const kTokenScopes = R"(["https://resource.test/.default","openid"])";

// Unusual but faithful JSON: non-ASCII, escapes, nesting, negative and fractional numbers. (No
// integer beyond 2^53: the extension's JavaScript could not carry it unchanged.)
inline const char* const kAnswers = R"({
  "getAccounts": {"accounts": [
    {"homeAccountId": "h.1", "username": "alice@example.com", "name": "Älice \"A\" ☃\n/",
     "tenantProfiles": [{"tenantId": "t", "isHome": true, "flags": [null, false, -12, 0.5]}]}]},
  "acquirePrtSsoCookie": {"cookieName": "x-ms-RefreshTokenCredential", "cookieContent": "eyJ.c\u0001",
                          "expiresIn": 3600},
  "acquireTokenSilently": {"brokerTokenResponse": {"accessToken": "at", "expiresOn": 1700000000},
                           "scopes": ["a", "b"]}
})";

inline bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// The program to run for a browser: KORVANTHEL_TEST_<NAME> overrides the Debian path (an empty
// or missing override shows the skip).
inline std::string browser_program(const char* variable, const std::string& debian_path) {
  const char* override_path = std::getenv(variable);
  return override_path != nullptr ? override_path : debian_path;
}

inline std::string ip_program() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (executable(path)) return path;
  return "ip";
}

// The command prefix that runs a program in a new network namespace with only loopback up. As a
// user, the namespace needs a user namespace where we are root; the program itself then runs
// under our own ids again (a nested namespace), so that it is not "root" to itself.
inline std::vector<std::string> network_namespace_prefix() {
  std::string up = ip_program() + " link set lo up && exec ";
  if (::geteuid() == 0)
    return {"/usr/bin/unshare", "-n", "--", "/bin/sh", "-c", up + "\"$@\"", "sh"};
  std::string ids =
      "--map-user=" + std::to_string(::getuid()) + " --map-group=" + std::to_string(::getgid());
  std::string inner = up + "/usr/bin/unshare " + ids + " -- \"$@\"";
  return {"/usr/bin/unshare", "-rn", "--", "/bin/sh", "-c", inner, "sh"};
}

// A process in a group of its own, output to a log file; ending it ends everything it started.
class ProcessGroup {
 public:
  ProcessGroup(const std::vector<std::string>& argv, const EnvChanges& env,
               const std::string& log) {
    std::vector<std::string> environment = sso::child_environment(env);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int null_in = ::open("/dev/null", O_RDONLY);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (null_in < 0 || out < 0 || ::dup2(null_in, 0) < 0 || ::dup2(out, 1) < 0 ||
          ::dup2(out, 2) < 0)
        _exit(127);
      ::execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    ::setpgid(pid_, pid_);  // also here, so that stop() finds the group even before the exec
  }
  ~ProcessGroup() { stop(); }
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;

  bool running() {
    if (reaped_) return false;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
  }

  // SIGTERM to the group, SIGKILL to what is left after a few seconds; true when the group is gone.
  bool stop() {
    if (pid_ <= 0) return true;
    ::kill(-pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      running();
      if (reaped_ && ::kill(-pid_, 0) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool clean = ::kill(-pid_, 0) != 0;
    if (!clean) ::kill(-pid_, SIGKILL);
    if (!reaped_) ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
    pid_ = -1;
    return clean;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Gone, or a zombie its parent (the browser) has not reaped yet: either way it has exited.
inline bool process_exited(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string auth_parameters(const std::string& account, const std::string& scopes) {
  using namespace korvanthel::sso;
  return std::string("{\"account\":") + account +
         ",\"additionalQueryParametersForAuthorization\":{},\"authority\":\"" + AUTHORITY_URL +
         "\",\"authorizationType\":8,\"clientId\":\"" + CLIENT_ID + "\",\"redirectUri\":\"" +
         NATIVE_CLIENT_REDIRECT_URI + "\",\"requestedScopes\":" + scopes + ",\"ssoUrl\":\"" +
         DEFAULT_SSO_URL + "\"}";
}

// One browser run: bus, broker, a wrapper that records each start of brelvane, the manifests, and
// the checks of the conversation. A browser's test adds how to start it.
class BrowserRun : public ::testing::Test {
 protected:
  BrowserRun() {
    host_starts_ = dir_ / "host-starts";
    host_stderr_ = dir_ / "host-stderr";
    report_ = dir_ / "report";
    // The wrapper records its pid (brelvane keeps it through exec) and arguments, and keeps
    // brelvane's standard error for the checks.
    wrapper_ = dir_.write("bin/brelvane-wrapper", "#!/bin/sh\necho \"$$ $*\" >> '" + host_starts_ +
                                                      "'\nexec 2>> '" + host_stderr_ + "'\nexec '" +
                                                      sso::kBrelvane + "' \"$@\"\n");
    ::chmod(wrapper_.c_str(), 0755);
    make_dirs(dir_ / "home");
  }

  // A missing browser fails as root (the dependency script installs it) and skips otherwise.
  bool usable(const std::string& program, const std::string& package) {
    if (!executable(program)) {
      if (::geteuid() == 0) {
        ADD_FAILURE() << program << " is missing; scripts/install-deps.sh installs " << package;
      } else {
        skip_reason_ = program + " is missing: install it with apt-get install " + package;
      }
      return false;
    }
    std::vector<std::string> probe = network_namespace_prefix();
    probe.push_back("/bin/true");
    sso::Child child(probe, {}, false);
    child.read_stdout_to_end();
    if (child.wait() != 0) {
      // Never run a browser with the machine's network: without a namespace, skip (as the
      // end-to-end tests do without a mount namespace).
      skip_reason_ = "no network namespace with loopback can be made here (" + child.stderr_text() +
                     "); the browser does not run without one" +
                     (::geteuid() == 0 ? " (root needs CAP_SYS_ADMIN)"
                                       : " (unprivileged user namespaces: sysctl "
                                         "kernel.unprivileged_userns_clone=1)");
      return false;
    }
    return true;
  }

  void register_host(std::vector<std::string> args) {
    args.insert(args.begin(), kRegister);
    for (std::string part : {std::string("--host"), wrapper_}) args.push_back(part);
    sso::Child child(args, {{"HOME", dir_ / "home"}, {"XDG_CONFIG_HOME", std::nullopt}}, false);
    std::string out = child.read_stdout_to_end();
    ASSERT_EQ(child.wait(), 0) << child.stderr_text();
    EXPECT_EQ(out.rfind("wrote ", 0), 0u) << out;
  }

  // Environment of the browser: the private bus, the report file, a HOME of the test's own.
  EnvChanges browser_env() const {
    EnvChanges env = bus_.env();
    env["KORVANTHEL_REPORT"] = report_;
    env["HOME"] = dir_ / "home";
    env["XDG_CONFIG_HOME"] = dir_ / "home/.config";
    env["XDG_CACHE_HOME"] = dir_ / "home/.cache";
    env["XDG_RUNTIME_DIR"] = bus_.runtime_dir();
    return env;
  }

  void start_browser(std::vector<std::string> argv, EnvChanges env) {
    std::vector<std::string> full = network_namespace_prefix();
    full.insert(full.end(), argv.begin(), argv.end());
    browser_ = std::make_unique<ProcessGroup>(full, env, dir_ / "browser.log");
  }

  // The report's events of one extension, without the "extension" member.
  std::vector<json::Value> events_of(const std::string& extension) const {
    std::vector<json::Value> events;
    std::string text = read_file(report_);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) break;  // a line still being written
      auto line = json::parse(text.substr(start, end - start));
      start = end + 1;
      if (!line || !line->is_object() || line->as_object().find("extension") == nullptr) continue;
      if ((*line)["extension"] != json::Value(extension)) continue;
      json::Object event;
      for (const auto& [key, value] : line->as_object())
        if (key != "extension") event.insert(key, value);
      events.emplace_back(std::move(event));
    }
    return events;
  }

  bool has_event(const std::string& extension, const std::string& name) const {
    for (const json::Value& event : events_of(extension))
      if (event["event"] == json::Value(name)) return true;
    return false;
  }

  std::string diagnostics() const {
    std::string log = read_file(dir_ / "browser.log");
    if (log.size() > 4000) log = "..." + log.substr(log.size() - 4000);
    return "\nreport:\n" + read_file(report_) + "\nhost starts:\n" + read_file(host_starts_) +
           "\nhost stderr:\n" + read_file(host_stderr_) + "\nbrowser log (end):\n" + log;
  }

  // The whole conversation, once the browser runs. host_args: what the browser passes brelvane.
  void check_conversation(const std::string& allowed, const std::string& refused,
                          const std::string& host_args, const std::string& refusal) {
    ASSERT_TRUE(
        wait_until([&] { return has_event(allowed, "closed") && has_event(refused, "disconnect"); },
                   std::chrono::seconds(40)))
        << "the extensions did not finish" << diagnostics();

    // brelvane was started once, for the allowed extension only, with the browser's arguments.
    std::string starts = read_file(host_starts_);
    ASSERT_FALSE(starts.empty()) << diagnostics();
    EXPECT_EQ(starts.find('\n'), starts.size() - 1) << "started more than once" << diagnostics();
    pid_t host = static_cast<pid_t>(std::stol(starts));
    EXPECT_EQ(starts.substr(starts.find(' ') + 1), host_args + "\n");

    // Closing the port closes brelvane's input; it ends while the browser runs on.
    EXPECT_TRUE(wait_until([&] { return process_exited(host); }, std::chrono::seconds(5)))
        << "brelvane " << host << " still runs after the extension disconnected" << diagnostics();
    EXPECT_TRUE(browser_->running()) << diagnostics();
    EXPECT_EQ(read_file(host_stderr_),
              "Running as native messaging instance.\n"
              "For interactive mode, start with --interactive\n"
              "Invalid request 'String(\"logout\")'\n"
              "run_as_native_messaging failed: I/O error: failed to fill whole buffer\n");

    // What the extension received: the announcement, the broker's answers unchanged, the
    // "Invalid request" answer; and brelvane never went away on its own before the end.
    json::Value answers = *json::parse(kAnswers);
    auto message = [](const json::Value& m) {
      json::Object event;
      event.insert("event", "message");
      event.insert("message", m);
      return json::Value(std::move(event));
    };
    auto answer = [&](const char* command, const json::Value& body) {
      json::Object m;
      m.insert("command", command);
      m.insert("message", body);
      return message(json::Value(std::move(m)));
    };
    std::vector<json::Value> expected = {
        *json::parse(R"({"event":"started"})"),
        message(*json::parse(R"({"command":"brokerStateChanged","message":"online"})")),
        answer("getAccounts", answers["getAccounts"]),
        answer("acquirePrtSsoCookie", answers["acquirePrtSsoCookie"]),
        answer("acquireTokenSilently", answers["acquireTokenSilently"]),
        answer("logout", *json::parse(R"({"error":"Invalid request"})")),
        *json::parse(R"({"event":"closed"})"),
    };
    std::vector<json::Value> got = events_of(allowed);
    ASSERT_EQ(got.size(), expected.size()) << diagnostics();
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(json::write_compact(got[i]), json::write_compact(expected[i])) << "event " << i;

    // The broker was asked exactly what brelvane specifies, with the account the extension took
    // from the list (as the browser handed it over).
    std::vector<json::Value> calls = broker_.calls();
    ASSERT_EQ(calls.size(), 3u) << diagnostics();
    std::string correlation(
        calls[0]["correlationId"].is_string() ? calls[0]["correlationId"].as_string() : "");
    EXPECT_EQ(correlation.size(), 36u);
    std::string account = json::write_compact(answers["getAccounts"]["accounts"][0]);
    std::string default_scopes = std::string("[\"") + korvanthel::sso::DEFAULT_SCOPE + "\"]";
    struct Call {
      const char* method;
      std::string request;
    } wanted[] = {
        {"getAccounts", std::string("{\"clientId\":\"") + korvanthel::sso::CLIENT_ID +
                            "\",\"redirectUri\":\"" + correlation + "\"}"},
        {"acquirePrtSsoCookie", "{\"account\":" + account + ",\"authParameters\":" +
                                    auth_parameters(account, default_scopes) + ",\"ssoUrl\":\"" +
                                    kSsoUrl + "\"}"},
        {"acquireTokenSilently", "{\"account\":" + account + ",\"authParameters\":" +
                                     auth_parameters(account, kTokenScopes) + "}"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(wanted[i].method);
      EXPECT_EQ(calls[i]["method"], json::Value(wanted[i].method));
      EXPECT_EQ(calls[i]["protocolVersion"], json::Value("0.0"));
      EXPECT_EQ(calls[i]["correlationId"], json::Value(correlation));
      EXPECT_EQ(calls[i]["request"], json::Value(wanted[i].request));
    }

    // The extension that brelvane's manifest does not list is turned away by the browser.
    std::vector<json::Value> turned_away = events_of(refused);
    ASSERT_EQ(turned_away.size(), 2u) << diagnostics();
    json::Object refusal_event;
    refusal_event.insert("event", "disconnect");
    refusal_event.insert("error", refusal);
    EXPECT_EQ(turned_away[1], json::Value(std::move(refusal_event))) << diagnostics();

    // Ending the browser ends everything it started.
    EXPECT_TRUE(browser_->stop()) << "processes of the browser's group outlived it";
    EXPECT_TRUE(process_exited(host));
  }

  TempDir dir_;
  sso::SessionBus bus_;
  sso::StandinBroker broker_{bus_, *json::parse(kAnswers)};
  std::string wrapper_, host_starts_, host_stderr_, report_;
  std::string skip_reason_;
  std::unique_ptr<ProcessGroup> browser_;
};

// The report host's manifest (written by the test: it is not brelvane's).
inline std::string report_host_manifest(const std::string& allowed_key,
                                        const std::vector<std::string>& allowed) {
  json::Array list;
  for (const std::string& entry : allowed) list.emplace_back(entry);
  json::Object manifest;
  manifest.insert("name", kReportHostName);
  manifest.insert("description", "reports what the test extensions see");
  manifest.insert("path", kReportHost);
  manifest.insert("type", "stdio");
  manifest.insert(allowed_key, std::move(list));
  return json::write_pretty(manifest) + "\n";
}

}  // namespace korvanthel::testing::browsers
