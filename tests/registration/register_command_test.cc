// brelvane-register as a user runs it: a temporary HOME, the real program as a child process.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
const std::string kFirefoxId = "sso@example.org";
constexpr uid_t kNobody = 65534;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Every file and directory below root with its kind, mode and content: what "nothing changed"
// compares.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st;
    ::lstat(entry.path().c_str(), &st);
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
    std::vector<std::string> argv = {"/bin/sh", "-c", "umask " + umask + " && exec \"$@\"", "sh"};
    if (unprivileged && ::geteuid() == 0) {
      // nobody must be able to reach the temporary HOME (mkdtemp makes it 0700).
      ::chmod(home_.path().c_str(), 0755);
      std::string nobody = std::to_string(kNobody);
      for (std::string part : {std::string("/usr/bin/setpriv"), "--reuid=" + nobody,
                               "--regid=" + nobody, std::string("--clear-groups")})
        argv.push_back(part);
    }
    for (const std::string& part : built_program(kProgram)) argv.push_back(part);
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv, env_, false);
    Outcome result;
    result.out = child.read_stdout_to_end();
    result.status = child.wait();
    result.err = child.stderr_text();
    return result;
  }

  // Back to an empty HOME holding only the host, at the same path.
  void reset() {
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
  EnvChanges env_{{"HOME", home_.path()}, {"XDG_CONFIG_HOME", std::nullopt}};
};

TEST_F(RegisterCommandTest, BadInputChangesNothing) {
  const std::string foreign = R"({"name": "org.example.other", "path": "/usr/bin/other"})";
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
       "brelvane-register: no Firefox extension id for firefox; give one with --extension-id\n"},
      {"no id at all, none built in",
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
       1,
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
       2,
       "--dir requires --family"},
      {"unknown family",
       {},
       {"--dir", "/tmp/x", "--family", "webkit"},
       2,
       "--family: webkit not in"},
      {"user and system",
       {},
       {"--user", "--system", "-b", "chromium"},
       2,
       "--user excludes --system"},
      {"remove and list", {}, {"--remove", "--list"}, 2, "--remove excludes --list"},
      {"unknown option", {}, {"--browsers", "chromium"}, 2, "The following argument"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    if (row.setup) row.setup(*this);
    auto before = snapshot(home_.path());
    Outcome result = run(row.args, row.unprivileged);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err.substr(0, row.err.size()), row.err) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(snapshot(home_.path()), before);
  }
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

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
    EXPECT_EQ(st.st_mode & 07777, 0644u) << path;
    // Nothing but the manifest: no temporary file stays behind.
    EXPECT_EQ(entries(fs::path(path).parent_path()),
              std::vector<std::string>{"org.korvanthel.brelvane.json"});
  }

  ino_t before = inode(chromium_manifest());
  Outcome again = run(
      {"-b", "chromium", "-b", "firefox", "-e", kChromiumId, "-e", kFirefoxId, "--host", host_});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "unchanged " + chromium_manifest() + "\nunchanged " + firefox_manifest() + "\n");
  EXPECT_EQ(inode(chromium_manifest()), before);

  // Another id replaces the file whole, through a new one renamed over it.
  const std::string other = "gopokdjbmafjekedalhgmbglajdpjajl";
  Outcome changed = run({"-b", "chromium", "-e", kChromiumId, "-e", other, "--host", host_});
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(changed.out, "wrote " + chromium_manifest() + "\n");
  EXPECT_EQ(read_file(chromium_manifest()),
            render_manifest(Family::Chromium, host_, {kChromiumId, other}));
  EXPECT_NE(inode(chromium_manifest()), before);
}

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
  const std::string dir = home_ / "profiles/work/NativeMessagingHosts";
  Outcome result =
      run({"--dir", dir + "/", "--family", "firefox", "-e", kFirefoxId, "--host", host_});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "wrote " + dir + "/org.korvanthel.brelvane.json\n");
  EXPECT_EQ(read_file(dir + "/org.korvanthel.brelvane.json"),
            render_manifest(Family::Firefox, host_, {kFirefoxId}));
}

TEST_F(RegisterCommandTest, ListsThenRemoves) {
  const std::string dir = home_ / "profile/NativeMessagingHosts";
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
  EXPECT_EQ(all.out,
            "chromium: " + chromium_manifest() + "\n  host: \"" + host_ +
                "\" (not executable)\n  allows: \"" + kChromiumId + "\"\n" +
                "firefox: " + firefox_manifest() +
                " is not this host's manifest (not JSON (expected value at line 1 column 1))\n");

  Outcome removed =
      run({"--remove", "-b", "chromium", "-b", "edge", "--dir", dir, "--family", "chromium"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "not registered in " +
                             home_ / ".config/microsoft-edge/NativeMessagingHosts" + "\nremoved " +
                             chromium_manifest() + "\nremoved " + dir +
                             "/org.korvanthel.brelvane.json\n");
  EXPECT_FALSE(fs::exists(chromium_manifest()));
  Outcome again = run({"--remove", "-b", "chromium"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out,
            "not registered in " + home_ / ".config/chromium/NativeMessagingHosts" + "\n");
}

}  // namespace
}  // namespace korvanthel::registration
