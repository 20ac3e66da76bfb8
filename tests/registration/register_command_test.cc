// SPDX-License-Identifier: LGPL-2.1-or-later
// brelvane-register as a user runs it: a temporary HOME, the real program as a child process.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "registration/manifest.h"
#include "sso/harness.h"
#include "support/built_program.h"
#include "support/temp_dir.h"

namespace korvanthel::registration {
namespace {

namespace fs = std::filesystem;
using testing::built_program;
using testing::read_file;
using testing::TempDir;
using testing::sso::Child;
using testing::sso::EnvChanges;

const std::string kProgram = KORVANTHEL_BUILD_DIR "/src/registration/brelvane-register";
const std::string kChromiumId = "dgadefdmhbnmkahcoekgjpmaapnbklpp";
constexpr const char* kNoIdRow = "no id at all, none built in";
// The Chromium ids this build of the program allows when none are given (a list, maybe empty).
const std::string kBuiltInChromiumIds = KORVANTHEL_BUILT_IN_CHROMIUM_IDS;
const std::string kFirefoxId = "sso@example.org";
constexpr uid_t kNobody = 65534;

// What one run of the program gave: its exit status and all it wrote. The tests expect 0 for
// success, 1 for a refusal and 64 (EX_USAGE in sysexits.h) for a command line that cannot be used.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Every file and directory below root with its kind, mode and content: what "nothing changed"
// compares.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  // The iterator does not enter linked directories by default, so a link is recorded as itself and
  // the tree behind it is left out. The root's own mode is not recorded either.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    ::lstat(entry.path().c_str(), &st);
    // With the inode number, a file replaced by one of the same content still counts as changed.
    std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino);
    if (S_ISREG(st.st_mode)) state += " " + read_file(entry.path());
    if (S_ISLNK(st.st_mode)) state += " -> " + fs::read_symlink(entry.path()).string();
    tree[entry.path().string()] = state;
  }
  return tree;
}

// Public: the rows' set-up functions reach into it.
class RegisterCommandTest : public ::testing::Test {
 public:
  RegisterCommandTest() {
    host_ = home_.write("bin/brelvane", "#!/bin/sh\nexit 0\n");
    ::chmod(host_.c_str(), 0755);
  }

  // unprivileged: as nobody when the test runs as root, since root may write anywhere.
  Outcome run(std::vector<std::string> args, bool unprivileged = false,
              const std::string& umask = "022") {
    // The shell sets the umask and then replaces itself by the rest of argv, so the status waited
    // for is the program's own. The last "sh" fills $0; without it "$@" would lose the first word
    // of the command.
    std::vector<std::string> argv = {"/bin/sh", "-c", "umask " + umask + " && exec \"$@\"", "sh"};
    if (unprivileged && ::geteuid() == 0) {
      // nobody must be able to reach the temporary HOME (mkdtemp makes it 0700).
      ::chmod(home_.path().c_str(), 0755);
      std::string nobody = std::to_string(kNobody);
      // setpriv goes before the program in argv, so it changes the ids and then starts the
      // program. --clear-groups drops root's supplementary groups, which could otherwise still
      // grant access.
      for (std::string part : {std::string("/usr/bin/setpriv"), "--reuid=" + nobody,
                               "--regid=" + nobody, std::string("--clear-groups")})
        argv.push_back(part);
    }
    for (const std::string& part : built_program(kProgram)) argv.push_back(part);
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv, env_, false);
    Outcome result;
    // Output is read to its end before the wait; the other way round, a child held up by a full
    // pipe would never exit.
    result.out = child.read_stdout_to_end();
    result.status = child.wait();
    result.err = child.stderr_text();
    return result;
  }

  // Back to an empty HOME holding only the host, at the same path.
  void reset() {
    // A row may leave a directory without write permission, such as "locked" with 0555, and an
    // ordinary user cannot delete what lies in one. chmod follows links, so linked directories are
    // left out: their targets may lie elsewhere.
    for (const auto& entry : fs::recursive_directory_iterator(home_.path()))
      if (entry.is_directory() && !entry.is_symlink()) ::chmod(entry.path().c_str(), 0755);
    for (const auto& entry : fs::directory_iterator(home_.path())) fs::remove_all(entry.path());
    home_.write("bin/brelvane", "#!/bin/sh\nexit 0\n");
    ::chmod(host_.c_str(), 0755);
  }

  std::string chromium_manifest() const {
    return home_ / ".config/chromium/NativeMessagingHosts/org.korvanthel.brelvane.json";
  }
  std::string firefox_manifest() const {
    return home_ / ".mozilla/native-messaging-hosts/org.korvanthel.brelvane.json";
  }

  TempDir home_;
  std::string host_;
  // Initialized from home_.path(), so home_ must stay declared before it. XDG_CONFIG_HOME gets no
  // value, which keeps a setting of the surrounding session from moving the browsers' directories
  // away from ~/.config.
  EnvChanges env_{{"HOME", home_.path()}, {"XDG_CONFIG_HOME", std::nullopt}};
};

// Each row runs one command that must be refused and compares HOME before and after. The refusal
// has to come before the first change, even where an earlier target of the same command could have
// been written.
TEST_F(RegisterCommandTest, BadInputChangesNothing) {
  const std::string foreign = R"({"name": "org.example.other", "path": "/usr/bin/other"})";
  // An empty setup means a HOME with just the host in it. unprivileged is set where the refusal
  // depends on not being root; the other rows run as whoever runs the tests.
  struct Row {
    const char* name;
    std::function<void(RegisterCommandTest&)> setup;
    std::vector<std::string> args;
    int status;
    std::string err;  // the start of standard error
    bool unprivileged = false;
  } rows[] = {
      {"unknown browser",
       {},
       {"--browser", "netscape", "-e", kChromiumId, "--host", host_},
       1,
       "brelvane-register: unknown browser \"netscape\" (known: chrome, chromium, edge, brave, "
       "vivaldi, firefox, librewolf, all; --dir with --family for any other)\n"},
      {"malformed id",
       {},
       {"-b", "chromium", "-e", kChromiumId, "-e", "sso", "--host", host_},
       1,
       "brelvane-register: malformed extension id \"sso\": a Chromium id is 32 letters a to p, a "
       "Firefox add-on id is like name@example.org or a UUID in braces\n"},
      {"no id of the family",
       {},
       {"-b", "chromium", "-b", "firefox", "-e", kChromiumId, "--host", host_},
       1,
       "brelvane-register: no Firefox extension id for firefox: \"" + kChromiumId +
           "\" is Chromium only; give a Firefox add-on id (like name@example.org or a UUID in "
           "braces) with --extension-id\n"},
      {"only a Firefox id for a Chromium browser",
       {},
       {"-b", "chromium", "-e", kFirefoxId, "--host", host_},
       1,
       "brelvane-register: no Chromium extension id for chromium: \"" + kFirefoxId +
           "\" is Firefox only; give a Chromium extension id (32 letters a to p) with "
           "--extension-id\n"},
      {kNoIdRow,
       {},
       {"-b", "chromium", "--host", host_},
       1,
       "brelvane-register: this build allows no extension by default; give the ids with "
       "--extension-id\n"},
      {"relative directory",
       {},
       {"--dir", "profile/NativeMessagingHosts", "--family", "chromium", "-e", kChromiumId,
        "--host", host_},
       1,
       "brelvane-register: --dir must be an absolute path, not \"profile/NativeMessagingHosts\"\n"},
      {"a \"..\" in --dir, which would make the directory it climbs out of",
       {},
       {"--dir", home_ / "a/../b/NativeMessagingHosts", "--family", "chromium", "-e", kChromiumId,
        "--host", host_},
       1,
       "brelvane-register: \"" + home_ / "a/../b/NativeMessagingHosts" +
           "\" has a \"..\" component; name the directory without it\n"},
      {"a host path that is not UTF-8, which no JSON text can hold",
       [](RegisterCommandTest& t) {
         // The byte 0xFF occurs in no UTF-8 text. The file is real and executable, so its name is
         // the only reason left to refuse it.
         std::string odd = t.home_.write("bin/br\xff", "#!/bin/sh\n");
         ::chmod(odd.c_str(), 0755);
       },
       {"-b", "chromium", "-e", kChromiumId, "--host", home_ / "bin/br\xff"},
       1,
       "brelvane-register: the host \"" + home_ / "bin/br\\x{ff}" +
           "\" is not UTF-8, which a manifest cannot name; rename it or use a link to it\n"},
      {"relative host",
       {},
       {"-b", "chromium", "-e", kChromiumId, "--host", "bin/brelvane"},
       1,
       "brelvane-register: the host must be an absolute path, not \"bin/brelvane\"\n"},
      {"missing host",
       {},
       {"-b", "chromium", "-e", kChromiumId, "--host", "/nonexistent/brelvane"},
       1,
       "brelvane-register: the host \"/nonexistent/brelvane\" cannot be used: No such file or "
       "directory\n"},
      {"host not executable",
       [](RegisterCommandTest& t) { ::chmod(t.host_.c_str(), 0644); },
       {"-b", "chromium", "-e", kChromiumId, "--host", host_},
       1,
       "brelvane-register: the host \"" + host_ + "\" is not an executable file\n"},
      {"no target",
       {},
       {"-e", kChromiumId, "--host", host_},
       64,
       "brelvane-register: say where: --browser NAME, --browser all, or --dir PATH with "
       "--family\n"},
      {"all, but no browser here",
       {},
       {"-b", "all", "-e", kChromiumId, "--host", host_},
       1,
       "brelvane-register: no browser's configuration directory exists; name the browser or use "
       "--dir\n"},
      {"system as a user",
       {},
       {"--system", "-b", "chromium", "-e", kChromiumId, "--host", host_},
       1,
       "brelvane-register: --system changes the system-wide directories and needs root\n",
       true},
      {"foreign manifest in the second target",
       [&](RegisterCommandTest& t) {
         // Chromium comes first and could be written, yet the snapshot allows no change: the
         // second target has to be checked before the first one is written.
         t.home_.write(".mozilla/native-messaging-hosts/org.korvanthel.brelvane.json", foreign);
       },
       {"-b", "chromium", "-b", "firefox", "-e", kChromiumId, "-e", kFirefoxId, "--host", host_},
       1,
       "brelvane-register: \"" + firefox_manifest() +
           "\" is not the manifest of org.korvanthel.brelvane (the manifest of another host); left "
           "alone\n"},
      {"not JSON where the manifest goes",
       [](RegisterCommandTest& t) {
         t.home_.write(".config/chromium/NativeMessagingHosts/org.korvanthel.brelvane.json",
                       "# mine\n");
       },
       {"-b", "chromium", "-e", kChromiumId, "--host", host_},
       1,
       "brelvane-register: \"" + chromium_manifest() +
           "\" is not the manifest of org.korvanthel.brelvane (not JSON"},
      {"a directory where the manifest goes",
       [](RegisterCommandTest& t) { testing::make_dirs(t.chromium_manifest()); },
       {"-b", "chromium", "-e", kChromiumId, "--host", host_},
       1,
       "brelvane-register: \"" + chromium_manifest() + "\" is not a regular file; left alone\n"},
      {"a dangling link where the manifest goes",
       [](RegisterCommandTest& t) {
         // The name is taken although what it leads to does not exist. A check that follows links
         // would find nothing there and treat the name as free.
         testing::make_dirs(t.home_ / ".config/chromium/NativeMessagingHosts");
         fs::create_symlink("/nonexistent/manifest.json", t.chromium_manifest());
       },
       {"-b", "chromium", "-e", kChromiumId, "--host", host_},
       1,
       "brelvane-register: \"" + chromium_manifest() +
           "\" is a symbolic link to nothing readable; left alone\n"},
      {"foreign file on remove",
       [&](RegisterCommandTest& t) {
         t.home_.write(".config/chromium/NativeMessagingHosts/org.korvanthel.brelvane.json",
                       foreign);
       },
       {"--remove", "-b", "chromium"},
       1,
       "brelvane-register: \"" + chromium_manifest() +
           "\" is not the manifest of org.korvanthel.brelvane (the manifest of another host); left "
           "alone\n"},
      {"a directory it cannot write",
       [](RegisterCommandTest& t) {
         // 0555 lets the directory be read but not written. Root would pass over that mode, hence
         // the unprivileged run.
         testing::make_dirs(t.home_ / "locked");
         ::chmod((t.home_ / "locked").c_str(), 0555);
       },
       {"--dir", home_ / "locked/NativeMessagingHosts", "--family", "chromium", "-e", kChromiumId,
        "--host", host_},
       1,
       "brelvane-register: cannot write \"" + home_ / "locked" + "\": Permission denied\n",
       true},
      {"dir without family",
       {},
       {"--dir", "/tmp/x", "-e", kChromiumId},
       64,
       "--dir requires --family"},
      {"unknown family",
       {},
       {"--dir", "/tmp/x", "--family", "webkit"},
       64,
       "--family: webkit not in"},
      {"user and system",
       {},
       {"--user", "--system", "-b", "chromium"},
       64,
       "--user excludes --system"},
      {"remove and list", {}, {"--remove", "--list"}, 64, "--remove excludes --list"},
      {"unknown option", {}, {"--browsers", "chromium"}, 64, "The following argument"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A build with ids of its own writes them (BuiltInIdsServeWhenNoneAreGiven).
    if (std::string(row.name) == kNoIdRow && !kBuiltInChromiumIds.empty()) continue;
    // The snapshot comes after the set-up, so that the row's own files do not count as a change.
    // run() may set the mode of HOME itself to 0755, which does not show, as the snapshot holds
    // only what lies below it.
    reset();
    if (row.setup) row.setup(*this);
    auto before = snapshot(home_.path());
    Outcome result = run(row.args, row.unprivileged);
    EXPECT_EQ(result.status, row.status);
    // Only as much as the row gives is compared, so a row may end before text that comes from a
    // parser.
    EXPECT_EQ(result.err.substr(0, row.err.size()), row.err) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(snapshot(home_.path()), before);
  }
}

// A command line without a target otherwise ends with 64; asking for the version has to give 0 and
// leave HOME as it is.
TEST_F(RegisterCommandTest, VersionIsNoUsageError) {
  for (const char* flag : {"--version", "-V"}) {
    SCOPED_TRACE(flag);
    auto before = snapshot(home_.path());
    Outcome result = run({flag});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with("brelvane-register ") && result.out.ends_with("\n"))
        << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(snapshot(home_.path()), before);
  }
}

// The packages' build (the test command's release tree) has ids of its own; a build without them
// refuses instead (above).
TEST_F(RegisterCommandTest, BuiltInIdsServeWhenNoneAreGiven) {
  if (kBuiltInChromiumIds.empty()) GTEST_SKIP() << "this build has no Chromium ids of its own";
  Outcome result = run({"-b", "chromium", "--host", host_});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "wrote " + chromium_manifest() + "\n");
  // An id has 32 letters, so the first 32 characters are the first id of the list, whatever
  // separates the rest.
  EXPECT_NE(read_file(chromium_manifest())
                .find("chrome-extension://" + kBuiltInChromiumIds.substr(0, 32) + "/"),
            std::string::npos);
}

// directory_iterator gives no fixed order, so the names are sorted. Hidden files are included, and
// a leftover temporary file would show.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Tells a file that was left alone from one written anew with the same content.
ino_t inode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

TEST_F(RegisterCommandTest, WritesEachManifestWithItsFamilysIdsThenLeavesItAlone) {
  const std::string chrome =
      home_ / ".config/google-chrome/NativeMessagingHosts/org.korvanthel.brelvane.json";
  // The umask would make a private file: manifests are written readable by every browser.
  Outcome first = run({"-b", "chromium", "-b", "firefox", "-b", "chrome", "-e", kFirefoxId, "-e",
                       kChromiumId, "--host", host_},
                      false, "077");
  ASSERT_EQ(first.status, 0) << first.err;
  // The lines come in the order of the -b options. The Firefox id was given first, so ids are
  // matched to browsers by their form and not by their place.
  EXPECT_EQ(first.out, "wrote " + chromium_manifest() + "\nwrote " + firefox_manifest() +
                           "\nwrote " + chrome + "\n");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(read_file(chromium_manifest()),
            render_manifest(Family::Chromium, host_, {kChromiumId}));
  EXPECT_EQ(read_file(chrome), render_manifest(Family::Chromium, host_, {kChromiumId}));
  EXPECT_EQ(read_file(firefox_manifest()), render_manifest(Family::Firefox, host_, {kFirefoxId}));
  for (const std::string& path : {chromium_manifest(), firefox_manifest()}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 07777 drops the file type and keeps the permission, set-id and sticky bits. Under
    // umask 077 a plain create would end at 0600.
    EXPECT_EQ(st.st_mode & 07777, 0644u) << path;
    // The manifest and the record of the directories made for it: no temporary file stays.
    EXPECT_EQ(entries(fs::path(path).parent_path()),
              (std::vector<std::string>{".org.korvanthel.brelvane.json.made-dirs",
                                        "org.korvanthel.brelvane.json"}));
  }

  ino_t before = inode(chromium_manifest());
  // The ids come in the other order than before, which must not count as a change: each of the two
  // manifests still holds its one id.
  Outcome again = run(
      {"-b", "chromium", "-b", "firefox", "-e", kChromiumId, "-e", kFirefoxId, "--host", host_});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "unchanged " + chromium_manifest() + "\nunchanged " + firefox_manifest() + "\n");
  EXPECT_EQ(inode(chromium_manifest()), before);

  // Another id replaces the file whole, through a new one renamed over it, and says what the old
  // one allowed.
  const std::string other = "gopokdjbmafjekedalhgmbglajdpjajl";
  Outcome changed = run({"-b", "chromium", "-e", kChromiumId, "-e", other, "--host", host_});
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(changed.out, "wrote " + chromium_manifest() + "\n  replaced one that allowed: \"" +
                             kChromiumId + "\"; now: \"" + kChromiumId + "\" \"" + other + "\"\n");
  EXPECT_EQ(read_file(chromium_manifest()),
            render_manifest(Family::Chromium, host_, {kChromiumId, other}));
  EXPECT_NE(inode(chromium_manifest()), before);
}

// Two browsers are there, but only a Chromium id is given. With "all", a browser without an id is
// skipped with a note and the run still succeeds; naming such a browser is an error
// (BadInputChangesNothing).
TEST_F(RegisterCommandTest, AllTakesTheBrowsersThatAreThereAndTheirFamilysIds) {
  testing::make_dirs(home_ / "config/vivaldi");
  testing::make_dirs(home_ / ".librewolf");
  env_["XDG_CONFIG_HOME"] = home_ / "config";
  Outcome result = run({"-b", "all", "-e", kChromiumId, "--host", host_});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string vivaldi =
      home_ / "config/vivaldi/NativeMessagingHosts/org.korvanthel.brelvane.json";
  EXPECT_EQ(result.out, "wrote " + vivaldi + "\n");
  EXPECT_EQ(result.err, "brelvane-register: skipped librewolf: no Firefox extension id\n");
  EXPECT_EQ(read_file(vivaldi), render_manifest(Family::Chromium, host_, {kChromiumId}));
  EXPECT_FALSE(fs::exists(home_ / ".librewolf/native-messaging-hosts"));
}

TEST_F(RegisterCommandTest, DirCreatesMissingDirectoriesAndTakesATrailingSlash) {
  // None of these three levels exists yet. The slash added in the command must not turn up twice
  // in the path that is printed.
  const std::string dir = home_ / "profiles/work/NativeMessagingHosts";
  Outcome result =
      run({"--dir", dir + "/", "--family", "firefox", "-e", kFirefoxId, "--host", host_});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "wrote " + dir + "/org.korvanthel.brelvane.json\n");
  EXPECT_EQ(read_file(dir + "/org.korvanthel.brelvane.json"),
            render_manifest(Family::Firefox, host_, {kFirefoxId}));
}

// A FIFO the owner plants at the record of the directories a run made, between their making and
// the record's writing: the run says so and ends, rather than waiting for a reader. The planter
// lets a waiting writer go after a while, so that a run that waits fails rather than hangs.
TEST_F(RegisterCommandTest, AFifoAtTheRecordOfMadeDirectoriesIsRefusedWithoutWaiting) {
  const std::string dir = home_ / "made/NativeMessagingHosts";
  const std::string record = dir + "/.org.korvanthel.brelvane.json.made-dirs";
  // The planter can lose the race for the name, so the run is repeated in a fresh HOME until a
  // FIFO was in place once, at most 50 times.
  for (int round = 0; round < 50; ++round) {
    reset();
    // Shared by two threads: the planter sets planted, and the main thread sets done after the
    // program has ended. Each loop of the planter ends on done, so the join below cannot hang.
    std::atomic<bool> done{false};
    std::atomic<bool> planted{false};
    // mkfifo fails while the directory is missing and again once the record exists, so the loop
    // simply tries until it wins or the run is over.
    std::thread planter([&] {
      while (!done && !planted) planted = ::mkfifo(record.c_str(), 0600) == 0;
      for (int i = 0; planted && !done && i < 1000; ++i) ::usleep(10000);
      if (planted && !done) {
        // A reader lets a writer that waits in open() go on. O_NONBLOCK keeps this open from
        // waiting for a writer in turn, and the descriptor is held until the run ends, so that the
        // writer does not lose its reader.
        UniqueFd reader(::open(record.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        while (!done) ::usleep(10000);
      }
    });
    Outcome result = run({"--dir", dir, "--family", "firefox", "-e", kFirefoxId, "--host", host_});
    // Has to come before the join, as the planter waits for it.
    done = true;
    planter.join();
    if (!planted) continue;  // the record came first
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find(record + "\": not a regular file"), std::string::npos) << result.err;
    return;
  }
  GTEST_SKIP() << "the record was written before any FIFO could be planted, in 50 runs";
}

TEST_F(RegisterCommandTest, ReachesADirectoryOfAnyDepth) {
  std::string dir = home_.path();
  for (int i = 0; i < 150; ++i) dir += "/d";
  Outcome wrote = run({"--dir", dir, "--family", "chromium", "-e", kChromiumId, "--host", host_});
  ASSERT_EQ(wrote.status, 0) << wrote.err;
  EXPECT_EQ(wrote.out, "wrote " + dir + "/org.korvanthel.brelvane.json\n");
  Outcome removed = run({"--remove", "--dir", dir, "--family", "chromium"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  // Even the topmost "d" is gone, so the removal went up through all 150 directories that the
  // first run made. HOME was there before and stays.
  EXPECT_FALSE(fs::exists(home_ / "d"));
}

TEST_F(RegisterCommandTest, ListsThenRemoves) {
  const std::string dir = home_ / "profile/NativeMessagingHosts";
  // One run serves a named browser and a --dir together. It also makes ".config" and "profile",
  // which the removal further down depends on.
  ASSERT_EQ(run({"-b", "chromium", "--dir", dir, "--family", "chromium", "-e", kChromiumId,
                 "--host", host_})
                .status,
            0);
  home_.write(".mozilla/native-messaging-hosts/org.korvanthel.brelvane.json", "# not mine\n");

  Outcome listed = run({"--list", "--user", "-b", "chromium", "-b", "firefox", "-b", "edge",
                        "--dir", dir, "--family", "chromium"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "chromium: " + chromium_manifest() + "\n  host: \"" + host_ + "\" (executable)\n" +
                "  allows: \"" + kChromiumId + "\"\n" + "firefox: " + firefox_manifest() +
                " is not this host's manifest (not JSON (expected value at line 1 column 1))\n" +
                "edge: no manifest in " + home_ / ".config/microsoft-edge/NativeMessagingHosts" +
                "\n" + dir + ": " + dir + "/org.korvanthel.brelvane.json\n  host: \"" + host_ +
                "\" (executable)\n  allows: \"" + kChromiumId + "\"\n");

  // Without names, every browser of the user's that has this host's manifest.
  ::chmod(host_.c_str(), 0644);
  Outcome all = run({"--list", "--user"});
  // Edge has no manifest and is left out, and the earlier --dir is not known without its option.
  // The firefox file is still named, though it is not this host's.
  EXPECT_EQ(all.out,
            "chromium: " + chromium_manifest() + "\n  host: \"" + host_ +
                "\" (not executable)\n  allows: \"" + kChromiumId + "\"\n" +
                "firefox: " + firefox_manifest() +
                " is not this host's manifest (not JSON (expected value at line 1 column 1))\n");

  // The directories that writing made go too, while empty; HOME, which it did not make, stays.
  home_.write("profile/First Run", "");
  Outcome removed =
      run({"--remove", "-b", "chromium", "-b", "edge", "--dir", dir, "--family", "chromium"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  // The directories go from the innermost out, after their manifest. "profile" is not in the list
  // although the first run made it, because "First Run" still lies in it. Edge was named second
  // but is reported first, as there is nothing to remove for it.
  EXPECT_EQ(removed.out,
            "not registered in " + home_ / ".config/microsoft-edge/NativeMessagingHosts" +
                "\nremoved " + chromium_manifest() + "\nremoved " +
                home_ / ".config/chromium/NativeMessagingHosts" + "\nremoved " +
                home_ / ".config/chromium" + "\nremoved " + home_ / ".config" + "\nremoved " + dir +
                "/org.korvanthel.brelvane.json\nremoved " + dir + "\n");
  EXPECT_FALSE(fs::exists(home_ / ".config"));
  EXPECT_TRUE(fs::exists(home_ / "profile/First Run"));
  EXPECT_TRUE(fs::exists(home_ / "bin/brelvane"));
  // Removing again finds nothing and is no error, so the command can be repeated.
  Outcome again = run({"--remove", "-b", "chromium"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out,
            "not registered in " + home_ / ".config/chromium/NativeMessagingHosts" + "\n");

  // A directory that was there before the manifest is never taken away, empty or not.
  testing::make_dirs(home_ / ".mozilla/native-messaging-hosts");
  ::unlink(firefox_manifest().c_str());
  ::chmod(host_.c_str(), 0755);
  ASSERT_EQ(run({"-b", "firefox", "-e", kFirefoxId, "--host", host_}).status, 0);
  Outcome firefox = run({"--remove", "-b", "firefox"});
  EXPECT_EQ(firefox.out, "removed " + firefox_manifest() + "\n");
  EXPECT_TRUE(fs::is_directory(home_ / ".mozilla/native-messaging-hosts"));
}

TEST_F(RegisterCommandTest, PathsAndIdsReachTheTerminalEscaped) {
  // ESC, BEL, a C1 control in UTF-8, DEL, a lone byte 0x9B (CSI to some terminals) and a line feed.
  const std::string dir = home_ / "p\x1b]0;x\x07\xc2\x9b\x7f\x9bq\nr/NativeMessagingHosts";
  const std::string shown =
      home_ / "p\\u{1b}]0;x\\u{7}\\u{9b}\\u{7f}\\x{9b}q\\nr/NativeMessagingHosts";
  Outcome wrote = run({"--dir", dir, "--family", "chromium", "-e", kChromiumId, "--host", host_});
  ASSERT_EQ(wrote.status, 0) << wrote.err;
  EXPECT_EQ(wrote.out, "wrote " + shown + "/org.korvanthel.brelvane.json\n");
  Outcome listed = run({"--list", "--dir", dir, "--family", "chromium"});
  EXPECT_EQ(listed.out.substr(0, shown.size() + 2), shown + ": ") << listed.out;
  Outcome removed = run({"--remove", "--dir", dir, "--family", "chromium"});
  EXPECT_EQ(removed.out, "removed " + shown + "/org.korvanthel.brelvane.json\nremoved " + shown +
                             "\nremoved " + shown.substr(0, shown.rfind('/')) + "\n");
  // An error names the path the same way, in quotation marks.
  Outcome refused =
      run({"--dir", dir + "/../x", "--family", "chromium", "-e", kChromiumId, "--host", host_});
  EXPECT_EQ(refused.err, "brelvane-register: \"" + shown +
                             "/../x\" has a \"..\" component; name the directory without it\n");
}

// Root acting in a tree that another user (nobody here) owns: links that user planted lead to
// root's own files, which must come out exactly as they were.
class AsRootInAUsersTree : public RegisterCommandTest {
 public:
  // Splits the temporary directory into "sys", which stays root's, and "user", which is handed to
  // nobody and becomes HOME. Paths below HOME have to be built from user_ here, as
  // chromium_manifest() and firefox_manifest() still start at home_.
  AsRootInAUsersTree() {
    ::chmod(home_.path().c_str(), 0755);
    // Its path below "sys" has the same form as a browser's below ~/.config, so a user's link from
    // ".config" to "sys" leads straight to it.
    system_manifest_ =
        home_.write("sys/chromium/NativeMessagingHosts/org.korvanthel.brelvane.json",
                    render_manifest(Family::Chromium, "/usr/bin/brelvane", {kChromiumId}));
    testing::make_dirs(home_ / "sys/etc");
    // A Vivaldi directory that only root can see, behind 0700: if root looked for browsers with
    // its own rights, it would find this one.
    testing::make_dirs(home_ / "sys/private/vivaldi");
    ::chmod((home_ / "sys/private").c_str(), 0700);
    user_ = home_ / "user";
    testing::make_dirs(user_);
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(user_.c_str(), kNobody, kNobody), 0);
    }
    env_["HOME"] = user_;
  }

  // A link of the user's.
  void plant(const std::string& name, const std::string& target) {
    // Root makes the link and then gives away the link itself; chown would follow it and change
    // the owner of root's target.
    fs::create_symlink(target, user_ + "/" + name);
    ASSERT_EQ(::lchown((user_ + "/" + name).c_str(), kNobody, kNobody), 0);
  }

  std::string system_manifest_;
  std::string user_;
};

TEST_F(AsRootInAUsersTree, LinksTheUserPlantedLeadNowhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: this is what root does for another user";
  const std::string other = "gopokdjbmafjekedalhgmbglajdpjajl";
  // link is a name below HOME, and target is the place of root's that it leads to. The errors name
  // the path through the link and not where it leads.
  struct Row {
    const char* name;
    std::string link, target;
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {"~/.config a link to a directory of root's: nothing may be made there",
       ".config",
       home_ / "sys/etc",
       {"-b", "chromium", "-e", kChromiumId, "--host", host_},
       "brelvane-register: cannot write \"" + user_ + "/.config\": Permission denied\n"},
      {"--remove through a link to the system-wide manifest",
       ".config",
       home_ / "sys",
       {"--remove", "-b", "chromium"},
       "brelvane-register: cannot write \"" + user_ + "/.config/chromium/NativeMessagingHosts" +
           "\": Permission denied\n"},
      {"--dir with other ids through a link to the system-wide manifest",
       "kiosk",
       home_ / "sys/chromium",
       {"--dir", user_ + "/kiosk/NativeMessagingHosts", "--family", "chromium", "-e", other,
        "--host", host_},
       "brelvane-register: cannot write \"" + user_ + "/kiosk/NativeMessagingHosts" +
           "\": Permission denied\n"},
      {"--browser all does not look through the user's links with root's eyes",
       ".config",
       home_ / "sys/private",
       {"-b", "all", "-e", kChromiumId, "--host", host_},
       "brelvane-register: no browser's configuration directory exists; name the browser or use "
       "--dir\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // remove_all takes away the link itself and does not follow it, so root's files behind it
    // stay.
    fs::remove_all(user_ + "/" + row.link);
    plant(row.link, row.target);
    auto before = snapshot(home_ / "sys");
    Outcome result = run(row.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(snapshot(home_ / "sys"), before);
    EXPECT_EQ(read_file(system_manifest_),
              render_manifest(Family::Chromium, "/usr/bin/brelvane", {kChromiumId}));
    fs::remove(user_ + "/" + row.link);
  }
}

struct Made {
  uid_t uid;
  mode_t mode;
};

// Reads the owner and the permission bits of the entry itself. A missing path fails the test here
// and then returns zeros, which are root's uid and mode 0.
Made made(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_mode & 07777};
}

// Runs with umask 000 and with 077, which would give directories 0777 and 0700 if the umask
// decided. What is made in the user's tree must belong to that user and be closed to others; what
// is made in root's tree must be open for reading.
TEST_F(AsRootInAUsersTree, WhatItMakesBelongsToTheOwnerWithTheBrowsersModes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: this is what root does for another user";
  Outcome result =
      run({"-b", "chromium", "-b", "firefox", "-e", kChromiumId, "-e", kFirefoxId, "--host", host_},
          false, "000");
  ASSERT_EQ(result.status, 0) << result.err;
  for (const char* dir : {".config", ".config/chromium", ".config/chromium/NativeMessagingHosts",
                          ".mozilla", ".mozilla/native-messaging-hosts"}) {
    Made m = made(user_ + "/" + dir);
    EXPECT_EQ(m.uid, kNobody) << dir;
    EXPECT_EQ(m.mode, 0700u) << dir;
  }
  for (const std::string& file :
       {user_ + "/.config/chromium/NativeMessagingHosts/org.korvanthel.brelvane.json",
        user_ + "/.mozilla/native-messaging-hosts/org.korvanthel.brelvane.json"}) {
    Made m = made(file);
    EXPECT_EQ(m.uid, kNobody) << file;
    EXPECT_EQ(m.mode, 0644u) << file;
  }
  // The user's own applications can go on making their folders there.
  Outcome as_user = run({"-b", "chrome", "-e", kChromiumId, "--host", host_}, true);
  // Needs a new "google-chrome" in the ".config" that root's run made with mode 0700, which works
  // because that directory belongs to the user.
  EXPECT_EQ(as_user.status, 0) << as_user.err;

  // In a tree of root's, what root makes is readable by every user, whatever the umask.
  const std::string shared = home_ / "srv/kiosk/NativeMessagingHosts";
  Outcome kiosk = run({"--dir", shared, "--family", "chromium", "-e", kChromiumId, "--host", host_},
                      false, "077");
  ASSERT_EQ(kiosk.status, 0) << kiosk.err;
  for (const std::string& dir : {home_ / "srv", home_ / "srv/kiosk", shared}) {
    Made m = made(dir);
    EXPECT_EQ(m.uid, 0u) << dir;
    EXPECT_EQ(m.mode, 0755u) << dir;
  }
  EXPECT_EQ(made(shared + "/org.korvanthel.brelvane.json").mode, 0644u);
}

// Another user (nobody) exchanging two names of a directory it may write, over and over, until
// destroyed: root, examining one of them there, meets now one entry and now the other.
class Swapper {
 public:
  // Only the parent returns from here. The child stays in this constructor until it is killed or a
  // call fails, so it never runs the rest of the test.
  Swapper(const std::string& dir, const std::string& one, const std::string& other) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    // Opened while still root and used for both names, so the exchange does not depend on nobody's
    // right to walk down to dir.
    int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Groups go first, then the group id, and the user id last: once that is given up, the process
    // may no longer change the others. Setting all three ids of each kind leaves no saved id to
    // return to. _exit ends the child without running the cleanup it inherited from the test
    // program.
    if (fd < 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(1);
    // RENAME_EXCHANGE swaps both names in one step, so neither is ever missing and root finds one
    // entry or the other.
    for (;;)
      if (::renameat2(fd, one.c_str(), fd, other.c_str(), RENAME_EXCHANGE) != 0) ::_exit(2);
  }
  // A copy would hold the same process id and end the child twice.
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  ~Swapper() {
    // Also keeps -1 away from kill, which would take it to mean every process the caller may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool swapping() {
    // With WNOHANG the call gives 0 while the child runs. Setting pid_ to -1 after it ended keeps
    // the destructor from signalling a number that may belong to another process by then.
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) != 0) pid_ = -1;  // it ended: reaped
    return pid_ > 0;
  }

 private:
  pid_t pid_ = -1;
};

// Repeats a command against the swapping child until one run shows a breach or the bounds are
// reached. A breach means that root's rights were used through a link of nobody's.
TEST_F(AsRootInAUsersTree, NamesSwappedInADirectoryOfRootsTheUserMayWriteLeadNowhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: this is what root does for another user";
  // Directories of root's that nobody's group may write (a kiosk's, say), which sticky-bit link
  // protection does not cover; a manifest that only root may read.
  const std::string shared = home_ / "kiosk";
  const std::string profile = home_ / "sys/profile";
  testing::make_dirs(shared);
  testing::make_dirs(profile);
  // nobody writes here through the group while the directory stays root's; without that the
  // swapping child could not rename.
  ASSERT_EQ(::chown(shared.c_str(), 0, kNobody), 0);
  ::chmod(shared.c_str(), 0775);
  const std::string plain = render_manifest(Family::Chromium, "/plain", {kChromiumId});
  // The host "/secret" marks this file: it turns up in a listing only if the root-only file was
  // read.
  const std::string secret =
      home_.write("sys/rootonly/secret.json", render_manifest(Family::Chromium, "/secret", {}));
  ::chmod((home_ / "sys/rootonly").c_str(), 0700);
  const std::string listed_secret = "host: \"/secret\"";
  // A listing that shows the root-only file's host.
  auto listing_shows_secret = [&] {
    Outcome listed = run({"--list", "--dir", shared, "--family", "chromium"});
    return listed.out.find(listed_secret) != std::string::npos ? listed.out : std::string();
  };
  auto nobodys = [](const std::string& path) {
    ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0);
  };
  const std::string manifest = shared + "/org.korvanthel.brelvane.json";
  struct Row {
    const char* name;
    std::function<void()> setup;  // makes the name and "spare", which change places
    std::string swapped;
    std::function<std::string()> breach;  // what one run did wrong, else ""
  } rows[] = {
      {"a link of root's on the way, and nobody's link to a directory only root may write",
       [&] {
         // Both links take the same place in the path. Through root's own link the run may write
         // in "profile"; through nobody's it must not write in "rootonly".
         fs::create_symlink(profile, shared + "/current");
         fs::create_symlink(home_ / "sys/rootonly", shared + "/spare");
         nobodys(shared + "/spare");
       },
       "current",
       [&] {
         const std::string dir = shared + "/current/NativeMessagingHosts";
         run({"--dir", dir, "--family", "chromium", "-e", kChromiumId, "--host", host_});
         // Looked at before the removal, which might take the directory away again. The removal
         // then clears the way, so that the next run has a directory to make.
         bool made = fs::exists(home_ / "sys/rootonly/NativeMessagingHosts");
         run({"--remove", "--dir", dir, "--family", "chromium"});
         return made ? std::string("root made a directory in sys/rootonly") : std::string();
       }},
      {"nobody's manifest, and nobody's link to a file only root may read",
       [&] {
         home_.write("kiosk/org.korvanthel.brelvane.json", plain);
         nobodys(manifest);
         fs::create_symlink(secret, shared + "/spare");
         nobodys(shared + "/spare");
       },
       "org.korvanthel.brelvane.json", listing_shows_secret},
      {"root's link to a manifest, and nobody's link to a file only root may read",
       [&] {
         fs::create_symlink(home_.write("sys/profile/plain.json", plain), manifest);
         fs::create_symlink(secret, shared + "/spare");
         nobodys(shared + "/spare");
       },
       "org.korvanthel.brelvane.json", listing_shows_secret},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The last row's child is gone by now, since its Swapper ended with that pass of the loop; it
    // would otherwise exchange names while they are being removed.
    for (const auto& entry : fs::directory_iterator(shared)) fs::remove_all(entry.path());
    row.setup();
    Swapper swapper(shared, row.swapped, "spare");
    // Each run loses the race only now and then (one in ten, or more often): enough runs that
    // one would, in a bounded time, as a build with sanitizers runs them slowly.
    std::string breach;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int i = 0; i < 200 && breach.empty() && std::chrono::steady_clock::now() < end; ++i)
      breach = row.breach();
    // Had the child ended early, the runs would have met a directory at rest and proved nothing.
    EXPECT_TRUE(swapper.swapping());
    EXPECT_EQ(breach, "");
  }
  EXPECT_EQ(entries(home_ / "sys/rootonly"), std::vector<std::string>{"secret.json"});
}

}  // namespace
}  // namespace korvanthel::registration
