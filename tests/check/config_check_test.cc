// SPDX-License-Identifier: LGPL-2.1-or-later
// The configuration check on real files laid out under a temporary root: each kind of finding,
// where it is reported, and a clean configuration that gives none.
#include "check/config_check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "base/json.h"
#include "check/report_json.h"
#include "support/temp_dir.h"

namespace korvanthel::check {
namespace {

// One entry of the tree that a row lays out. Entries are handled in order, and one whose path
// already exists gets only its mode changed. That is how a directory is listed: after a file
// inside it, with contents that go unused.
struct File {
  std::string path;  // below the root; @ROOT@ in the contents stands for the root
  std::string contents;
  // Set with chmod once the file is there, so the umask does not alter it.
  mode_t mode = 0644;
};

// What stands at "sock" below the root when the check runs. Only Listening and Stale make the test
// create a socket. For Missing nothing is made, and for RegularFile the row lists "sock" among its
// own files.
enum class Socket { Listening, Stale, Missing, RegularFile };

// A finding matches when its place ends with where, its text contains text and its severity is
// equal.
struct Expected {
  // Only the end is compared because the root differs on each run. "/sock" keeps its slash so that
  // a longer file name ending in "sock" does not match.
  std::string where;  // the end of "file:line" (or of the file alone)
  std::string text;   // part of the finding's text
  Severity severity = Severity::Error;
};
constexpr Severity kWarning = Severity::Warning;

// One configuration and all the findings it must give. The number of findings is compared too, so
// an empty list means that the check must find nothing.
struct Row {
  const char* name;
  std::vector<File> files;
  std::vector<Expected> findings;
  Socket socket = Socket::Listening;
  // False leaves the map out, which kSettings still names; that gives the finding about a map that
  // does not exist. A map listed in files is never replaced by the empty one.
  bool user_map = true;             // an empty user map where the settings name it, unless given
  const char* candidate = nullptr;  // below the root: checked in place of the main file
};

// Relative to the root, as File::path is; the tests put the temporary root in front of it.
const char* const kMain = "etc/korvanthel/korvanthel.conf";
const std::string kSettings =
    "socket_path = @ROOT@/sock\n"
    "user_map_file = @ROOT@/etc/korvanthel/user-map\n";

std::string replaced(std::string text, const std::string& root) {
  // The search starts again from the beginning after each replacement, so it ends only because a
  // root does not itself contain the marker. 6 is the marker's length.
  for (std::size_t at; (at = text.find("@ROOT@")) != std::string::npos;) text.replace(at, 6, root);
  return text;
}

// A Unix socket at path that listens, or that nobody listens on any more.
int make_socket(const std::string& path, bool listening) {
  // The caller owns the descriptor returned for a listening socket and has to close it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure is zeroed, and copying at most one byte less than the field holds leaves a
  // terminating zero in place.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot stand
  // in a function that returns int.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  // Nobody calls accept: the kernel completes connections into the backlog by itself, which is
  // enough for a client's connect to succeed.
  if (listening) {
    EXPECT_EQ(::listen(fd, 8), 0);
    return fd;
  }
  ::close(fd);
  // Closing the descriptor does not remove the socket's file. The path stays behind with no
  // listener, and connecting to it is refused, which is what a stale socket is.
  return -1;
}

// Whether other users can pass through every directory above path. For "/tmp/a/b" it looks at
// "/tmp" and "/tmp/a", but neither at "/" nor at the last component, whose mode the callers set
// themselves. A directory that cannot be examined counts as closed.
bool open_to_others(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    struct stat status {};
    if (::stat(path.substr(0, slash).c_str(), &status) != 0 || !(status.st_mode & S_IXOTH)) {
      return false;
    }
  }
  return true;
}

// Each row is laid out under a root of its own, checked, and its findings compared without regard
// to their order.
TEST(ConfigCheck, Findings) {
  const Row rows[] = {
      {"clean",
       {{kMain, "[global]\ndomains = example.com\nconnection_timeout = 10\n" + kSettings},
        {"etc/korvanthel/user-map", "frank : frank.poole@example.com\n"},
        {"etc/korvanthel/korvanthel.conf.d/50-map.conf",
         "[global]\nname_mapping_script = sh\ncn_name_mapping = FALSE\n"}},
       {}},
      {"an unknown key in [global]",
       {{kMain, "[global]\n" + kSettings + "conection_timeout = 5\n"}},
       {{"korvanthel.conf:4",
         "unknown key conection_timeout in [global] (meant connection_timeout?)"}}},
      {"a user map with lines the module skips",
       {{kMain, "[global]\n" + kSettings},
        {"etc/korvanthel/user-map",
         "# local : account\n\nfrankie frankie@example.com\n : x@example.com\nann :\n"
         "frank : frank.poole@example.com\nfrank : f2@example.com\n"
         "poole : Frank.Poole@example.com\n"}},
       {{"user-map:3", "no \":\" between a local name and a directory account"},
        {"user-map:4", "no local name before \":\""},
        {"user-map:5", "no directory account after \":\""},
        {"user-map:7", "the local name frank is already paired at line 6", kWarning},
        {"user-map:8", "the account frank.poole@example.com is already paired at line 6",
         kWarning}}},
      {"a misspelled [global]: its keys are a domain's",
       {{kMain, "[global]\n" + kSettings + "[gloabl]\ndomains = example.com\n"}},
       {{"korvanthel.conf:5",
         "domains is in the section [gloabl], which is taken as the domain gloabl"}}},
      {"keys before any header",
       {{kMain, "domains = example.com\n[global]\n" + kSettings}},
       {{"korvanthel.conf:1",
         "belongs to the section [default], which is taken as the domain \"default\""}}},
      {"a timeout that does not parse, in a drop-in",
       {{kMain, "[global]\n" + kSettings + "connection_timeout = 10\n"},
        {"etc/korvanthel/korvanthel.conf.d/50-timeout.conf",
         "[global]\n\nconnection_timeout = 5s\n"}},
       {{"50-timeout.conf:3",
         "connection_timeout = 5s does not parse (a number of seconds, digits only): the default "
         "30 is used"}}},
      {"a boolean that does not parse",
       {{kMain, "[global]\n" + kSettings + "cn_name_mapping = yes\n"}},
       {{"korvanthel.conf:4",
         "cn_name_mapping = yes does not parse (true, false, 1 or 0): the default true is used"}}},
      {"an empty first domain",
       {{kMain, "[global]\n" + kSettings + "domains = , example.com\n"}},
       {{"korvanthel.conf:4", "holds an empty domain name, which is the default domain",
         kWarning}}},
      {"the configuration readable by root only",
       {{kMain, "[global]\n" + kSettings, 0600}},
       {{"korvanthel.conf",
         "readable by root but not by other users: other users cannot read it (mode 0600)"}}},
      {"a drop-in directory open to root only",
       {{kMain, "[global]\n" + kSettings},
        {"etc/korvanthel/korvanthel.conf.d/50-x.conf", "[global]\n"},
        {"etc/korvanthel/korvanthel.conf.d", "", 0700}},
       {{"korvanthel.conf.d",
         "drop-in directory open to root only: other users cannot list it (mode 0700)"},
        {"50-x.conf", "the directory"}}},
      {"the user map readable by root only",
       {{kMain, "[global]\n" + kSettings},
        {"etc/korvanthel/user-map", "a : a@example.com\n", 0600}},
       {{"user-map", "the user map is readable by root but not by other users"}}},
      {"the user map named but absent",
       {{kMain, "[global]\n" + kSettings}},
       {{"korvanthel.conf:3", "user-map, which does not exist"}},
       Socket::Listening,
       false},
      {"a mapping program not on the searched path",
       {{kMain, "[global]\n" + kSettings + "name_mapping_script = korvanthel-no-such-mapper\n"}},
       {{"korvanthel.conf:4", "is not found in /bin:/usr/bin, the only directories searched"}}},
      {"a mapping program that does not exist",
       {{kMain, "[global]\n" + kSettings + "name_mapping_script = @ROOT@/map\n"}},
       {{"korvanthel.conf:4", "map does not exist"}}},
      {"a mapping program that is not executable",
       {{kMain, "[global]\n" + kSettings + "name_mapping_script = @ROOT@/map\n"},
        {"map", "#!/bin/sh\n", 0644}},
       {{"korvanthel.conf:4", "map (mode 0644) is not an executable file"}}},
      {"a mapping program only root can run",
       {{kMain, "[global]\n" + kSettings + "name_mapping_script = @ROOT@/map\n"},
        {"map", "#!/bin/sh\n", 0750}},
       {{"korvanthel.conf:4", "(mode 0750) cannot be run by other users"}}},
      {"a mapping program given by a relative path",
       {{kMain, "[global]\n" + kSettings + "name_mapping_script = ./map\n"}},
       {{"korvanthel.conf:4", "is a relative path", kWarning},
        {"korvanthel.conf:4", "./map does not exist"}}},
      {"a stale socket",
       {{kMain, "[global]\n" + kSettings}},
       {{"/sock", "the socket refuses connections: a stale socket", kWarning}},
       Socket::Stale},
      {"no socket",
       {{kMain, "[global]\n" + kSettings}},
       {{"/sock", "no daemon socket (daemon not running?)", kWarning}},
       Socket::Missing},
      {"a file where the socket should be",
       {{kMain, "[global]\n" + kSettings}, {"sock", ""}},
       {{"/sock", "not a socket (mode 0644)", kWarning}},
       Socket::RegularFile},
      {"an empty socket path",
       {{kMain, "[global]\n" + kSettings + "socket_path =\n"}},
       {{"korvanthel.conf:4", "socket_path is empty: no daemon can be reached"}}},
      {"a syntax error, at its line, and the other files still checked",
       {{kMain, "[global\n" + kSettings},
        {"etc/korvanthel/korvanthel.conf.d/50-x.conf",
         "[global]\n" + kSettings + "\n= 5\nconection_timeout = 5\n"},
        {"etc/korvanthel/korvanthel.conf.d/60-y.conf", "[global]\nconection_timeout = 5\n"}},
       {{"korvanthel.conf:1",
         "Found opening bracket for section name but no closing bracket: every lookup of the "
         "module answers Unavail until this is fixed"},
        {"50-x.conf:5", "at byte 0: Key cannot be empty"},
        {"60-y.conf:2", "unknown key conection_timeout"}}},
      {"a file that is not UTF-8",
       {{kMain, "[global]\n" + kSettings + "domains = caf\xe9\n"}},
       {{"korvanthel.conf", "cannot be read: stream did not contain valid UTF-8"}}},
      {"a candidate in place of the main file, with the installed drop-ins",
       {{kMain, "[global]\n" + kSettings + "conection_timeout = 5\n"},
        {"candidate.conf", "[global]\n" + kSettings + "cn_name_mapping = maybe\n"},
        {"etc/korvanthel/korvanthel.conf.d/50-x.conf", "[global]\nconnection_timeout = 5s\n"}},
       {{"candidate.conf:4", "cn_name_mapping = maybe does not parse"},
        {"50-x.conf:2", "connection_timeout = 5s does not parse"}},
       Socket::Listening,
       true,
       "candidate.conf"},
      {"a candidate that does not exist",
       {{kMain, "[global]\n" + kSettings}},
       {{"no-such.conf", "cannot be read: No such file or directory"}},
       Socket::Listening,
       true,
       "no-such.conf"},
  };
  // Directories created on the way to a file get no mode of their own from the rows. Under a
  // tighter umask, such as 077, they could end up closed to other users and bring findings that no
  // row expects.
  const mode_t umask_before = ::umask(022);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir root;
    ::chmod(root.path().c_str(), 0755);
    // Many rows depend on what other users can reach, and the test cannot open the directories
    // above its root. The skip leaves the whole test, not just this row.
    if (!open_to_others(root.path())) {
      GTEST_SKIP() << "the temporary directory " << root.path() << " is closed to other users";
    }
    for (const File& file : row.files) {
      std::string path = root / file.path;
      struct stat status {};
      // An existing path is not written again: "korvanthel.conf.d" is already there from 50-x.conf
      // when its own entry comes, and only the chmod to 0700 below applies to it.
      if (::stat(path.c_str(), &status) != 0)
        root.write(file.path, replaced(file.contents, root.path()));
      ::chmod(path.c_str(), file.mode);
    }
    // Most rows are about something else, and without this file each would also get the error
    // about an absent map.
    if (row.user_map) {
      struct stat status {};
      std::string map = root / "etc/korvanthel/user-map";
      if (::stat(map.c_str(), &status) != 0) root.write("etc/korvanthel/user-map", "");
    }
    // Has to stay open until the check has run; closed earlier, it would turn into a stale socket
    // and add a warning.
    int listener = -1;
    if (row.socket == Socket::Listening) listener = make_socket(root / "sock", true);
    // The result is -1, since the descriptor is already closed, so there is nothing to keep.
    if (row.socket == Socket::Stale) make_socket(root / "sock", false);

    // Left empty, the main file is checked. A candidate replaces the main file alone: the
    // installed drop-ins are still read, as the row with 50-x.conf expects.
    std::optional<std::string> candidate;
    if (row.candidate != nullptr) candidate = root / row.candidate;
    ConfigReport report = check_configuration(SystemPaths::under(root.path()), candidate);
    // Collected only for the failure messages, to show everything the check reported.
    std::string all;
    for (const Finding& finding : report.findings) all += finding_line(finding) + "\n";
    // Catches a finding that no row entry asks for, which the search below would not notice.
    EXPECT_EQ(report.findings.size(), row.findings.size()) << all;
    for (const Expected& expected : row.findings) {
      bool found = false;
      for (const Finding& finding : report.findings) {
        std::string where =
            finding.line == 0 ? finding.file : finding.file + ":" + std::to_string(finding.line);
        // All three conditions must hold for the same finding. In the row with a relative path,
        // two findings share korvanthel.conf:4 and are told apart by text and severity.
        found = found || (where.ends_with(expected.where) &&
                          finding.text.find(expected.text) != std::string::npos &&
                          finding.severity == expected.severity);
      }
      EXPECT_TRUE(found) << "wanted at " << expected.where << ": "
                         << severity_name(expected.severity) << ": " << expected.text << "\ngot:\n"
                         << all;
    }
    // The next row makes its own socket under a new root, so each listener is closed with its row.
    if (listener >= 0) ::close(listener);
  }
  ::umask(umask_before);
}

// Checks the plain text report: the files read, where each domain comes from, the daemon's state
// and the closing count.
TEST(ConfigCheck, ListsWhatWasReadAndTheDomains) {
  testing::TempDir root;
  ::chmod(root.path().c_str(), 0755);
  if (!open_to_others(root.path())) GTEST_SKIP() << root.path() << " is closed to other users";
  root.write(kMain, replaced("[global]\ndomains = corp.example, example.com\n" + kSettings +
                                 "[other.example]\n",
                             root.path()));
  // With a listener in place the socket gives no warning, which leaves the absent user map as the
  // only finding.
  int listener = make_socket(root / "sock", true);
  std::ostringstream out;
  int status = run_config_check(out, {}, SystemPaths::under(root.path()));
  ::close(listener);
  const std::string main = root / kMain;
  std::string text = out.str();
  for (const std::string& line :
       {"read: " + main, "domain: corp.example, the default domain (domains at " + main + ":2)",
        "domain: example.com (domains at " + main + ":2)",
        "domain: other.example (section [other.example] at " + main + ":5)",
        "daemon: " + (root / "sock") + " accepts connections"}) {
    // The added newline makes each text reach the end of its line, so a longer line that merely
    // begins the same way does not pass.
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
  }
  // The user map is named but absent: one error, counted at the end.
  EXPECT_EQ(status, 1);
  // Also fixes the order of the output: the findings come after the listing, and the count is the
  // last line.
  EXPECT_TRUE(text.ends_with("user-map, which does not exist: no name is mapped by it\n1 error\n"))
      << text;
}

// Warnings alone pass the check; an error fails it. The JSON document holds the same report.
TEST(ConfigCheck, ExitStatusAndJson) {
  // The same root is checked twice: first with the main file as text, then with a candidate as
  // JSON.
  testing::TempDir root;
  ::chmod(root.path().c_str(), 0755);
  if (!open_to_others(root.path())) GTEST_SKIP() << root.path() << " is closed to other users";
  // Without this map the first run would have an error and could not show that a warning alone
  // gives status 0.
  root.write("etc/korvanthel/user-map", "");
  root.write(kMain, replaced("[global]\ndomains = example.com\n" + kSettings, root.path()));
  const SystemPaths paths = SystemPaths::under(root.path());
  // No socket: a warning only.
  std::ostringstream text;
  EXPECT_EQ(run_config_check(text, {}, paths), 0) << text.str();
  EXPECT_NE(text.str().find(": warning: no daemon socket"), std::string::npos) << text.str();
  // The newline in front requires the count to fill its line, so an error counted before the
  // warning would fail here.
  EXPECT_TRUE(text.str().ends_with("\n1 warning\n")) << text.str();

  root.write("candidate.conf", "[global]\nconection_timeout = 5\n");
  std::ostringstream out;
  // The second value asks for JSON in place of the text report.
  ConfigCheckOptions options{root / "candidate.conf", true};
  EXPECT_EQ(run_config_check(out, options, paths), 1);
  auto document = json::parse(out.str());
  // Fatal, because the document is dereferenced right after it.
  ASSERT_TRUE(document.ok()) << out.str();
  const json::Value& report = *document;
  EXPECT_EQ(report["candidate"].as_string(), root / "candidate.conf");
  // The candidate is listed as the first file read, where the main file would otherwise stand.
  EXPECT_EQ(report["files_read"][0].as_string(), root / "candidate.conf");
  EXPECT_EQ(report["errors"].as_number().as_unsigned(), 1u);
  EXPECT_EQ(report["warnings"].as_number().as_unsigned(), 1u);
  // The error comes before the warning in the array, and the test relies on that order.
  const json::Value& first = report["findings"][0];
  EXPECT_EQ(first["severity"].as_string(), "error");
  EXPECT_EQ(first["file"].as_string(), root / "candidate.conf");
  EXPECT_EQ(first["line"].as_number().as_unsigned(), 2u);
  EXPECT_NE(first["text"].as_string().find("unknown key conection_timeout"), std::string::npos);
  EXPECT_EQ(report["findings"][1]["severity"].as_string(), "warning");
  // A finding without a line has null here, not the 0 that Finding holds.
  EXPECT_TRUE(report["findings"][1]["line"].is_null());
}

// Names in a cache may hold any character, and the JSON may be printed to a terminal. U+00A0, the
// first character after the C1 range, marks where escaping has to stop.
TEST(ReportJson, NoByteThatDrivesATerminal) {
  // DEL and the C1 controls (here CSI, U+009B) are escaped; other text stays as it is.
  EXPECT_EQ(terminal_safe_json("\"a\x7f\xc2\x9b[2J\xc2\xa0\xc3\xa9\""),
            "\"a\\u007f\\u009b[2J\xc2\xa0\xc3\xa9\"");
  // The name holds U+009B as its two UTF-8 bytes, c2 9b. The row's time is 100 and the listing is
  // made for time 200, so at 100 s old it is well inside the window and counts.
  Result<CacheListing> listing =
      CacheListing{true, {CachedRow{"x\xc2\x9b@example.com", 5, 5, std::int64_t{100}, true}}};
  std::string text = cache_listing_json("/cache.db", listing, 200);
  // The raw bytes must be gone from the text, yet parsing gives back the same name below: the
  // escape changes how the name is written, not its value.
  EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
  auto document = json::parse(text);
  ASSERT_TRUE(document.ok()) << text;
  EXPECT_EQ((*document)["users"][0]["name"].as_string(), "x\xc2\x9b@example.com");
  EXPECT_TRUE((*document)["users"][0]["counts"].as_bool());
  EXPECT_EQ((*document)["counting"].as_number().as_unsigned(), 1u);
}

}  // namespace
}  // namespace korvanthel::check
