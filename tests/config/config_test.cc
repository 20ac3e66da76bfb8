// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fifo.h"
#include "support/temp_dir.h"

namespace korvanthel {
namespace {

using testing::TempDir;

// These paths are relative so that Tree can place them below its temporary root. For the main
// file, etc hides run and run hides usr/lib. The cache file stands outside that choice and is
// merged after everything else.
constexpr const char* kEtc = "etc/korvanthel/korvanthel.conf";
constexpr const char* kRun = "run/korvanthel/korvanthel.conf";
constexpr const char* kLib = "usr/lib/korvanthel/korvanthel.conf";
constexpr const char* kCache = "var/cache/korvantheld/korvanthel.conf";

// One thing laid out below the temporary root.
struct Node {
  // Unreadable is written like File and then set to mode 0, so its contents exist but opening it
  // needs root.
  enum Kind { File, Link, Dir, Fifo, Unreadable } kind;
  std::string path;  // relative to the root
  // Only link targets have "@" expanded. File contents are written exactly as given.
  std::string data;  // contents, or the link target ("@" stands for the root)
};

Node file(std::string path, std::string contents) {
  return {Node::File, std::move(path), std::move(contents)};
}
Node link(std::string path, std::string target) {
  return {Node::Link, std::move(path), std::move(target)};
}
Node dir(std::string path) { return {Node::Dir, std::move(path), {}}; }

// The search resumes after the inserted root, so an "@" inside the root's own path is not expanded
// again. With root "/tmp/x", "@/a" becomes "/tmp/x/a" and the next search starts at index 6.
std::string with_root(std::string text, const std::string& root) {
  for (std::size_t at = text.find('@'); at != std::string::npos;
       at = text.find('@', at + root.size())) {
    text.replace(at, 1, root);
  }
  return text;
}

// A private root with the system's configuration paths below it.
class Tree {
 public:
  // The rows link to the real /dev/null, so the mask target must name that path and not one below
  // the temporary root.
  Tree() : paths_(SystemPaths::under(root_.path())) { paths_.mask_target = "/dev/null"; }

  // The ASSERT macros need a function returning void and leave only this function. After a failure
  // here the calling test still goes on, with a partly built tree.
  void lay_out(const std::vector<Node>& nodes) const {
    for (const Node& node : nodes) {
      std::string full = root_ / node.path;
      // Everything up to the last slash is the parent, which must exist before the node can be
      // made. For kEtc that is etc/korvanthel below the root.
      testing::make_dirs(full.substr(0, full.rfind('/')));
      switch (node.kind) {
        case Node::File: root_.write(node.path, node.data); break;
        case Node::Unreadable:
          root_.write(node.path, node.data);
          ASSERT_EQ(chmod(full.c_str(), 0), 0);
          break;
        case Node::Link:
          // A target without "@" passes through unchanged. Thus "/dev/null" names the real device,
          // while "../dev/null" placed at kEtc resolves to etc/dev/null below the root.
          ASSERT_EQ(symlink(with_root(node.data, root_.path()).c_str(), full.c_str()), 0);
          break;
        case Node::Dir: testing::make_dirs(full); break;
        case Node::Fifo: ASSERT_EQ(mkfifo(full.c_str(), 0644), 0); break;
      }
    }
  }

  // An empty path stands for the default lookup and is passed on as std::nullopt. Otherwise the
  // path is joined to the root and given as an explicit choice.
  Result<Config> load(const std::string& relative_path = {}) const {
    if (relative_path.empty()) return load_config(std::nullopt, paths_);
    return load_config(root_ / relative_path, paths_);
  }

  const std::string& root() const { return root_.path(); }

 private:
  // Members are initialized in declaration order and paths_ is built from root_.path(), so root_
  // has to come first.
  TempDir root_;
  SystemPaths paths_;
};

// A null key expects just the section to exist. A key whose value is std::nullopt expects the key
// to be present without a value, which differs from an empty string.
struct Entry {
  const char* section;
  const char* key;
  std::optional<std::string> value;
};

struct LoadCase {
  const char* name;
  std::vector<Node> nodes;
  std::vector<Entry> expected;  // the whole merged document
  // The default member initializer lets the rows that use the default path leave this field out.
  std::string path = {};        // relative to the root; empty: the default
};

TEST(LoadConfig, MergesTheChosenMainFileDropInsAndCacheFile) {
  // The drop-in directory of a main file is its full name plus ".d", as in korvanthel.conf.d. The
  // trailing slash lets the rows append a file name directly.
  const std::string lib_d = std::string(kLib) + ".d/", run_d = std::string(kRun) + ".d/",
                    etc_d = std::string(kEtc) + ".d/";
  // This stands for a key that is present but has no value. Such a key in a later file overrides
  // an earlier value instead of leaving it in place.
  const std::nullopt_t none = std::nullopt;
  // Main files replace one another whole, while drop-ins from all three directories are merged in
  // one order by file name. "B.conf" (0x42) therefore comes before "a.conf" (0x61), and the
  // usr/lib value wins although its directory ranks lowest. Directory rank matters only for equal
  // names, where the higher file replaces the lower one entirely and lib_only disappears. An empty
  // file or a /dev/null link hides lower files of the same name, except at the cache path, where
  // an empty file changes nothing. The /dev/zero link must be skipped unread, since reading it
  // would never end.
  const LoadCase kCases[] = {
      {"nothing at all", {}, {}},
      {"etc wins over usr/lib, which is not read",
       {file(kLib, "[global]\nonly_lib = 1\nk = lib\n"), file(kEtc, "[global]\nk = etc\n")},
       {{"global", "k", "etc"}}},
      {"run wins over usr/lib",
       {file(kLib, "[a]\nk=lib\n"), file(kRun, "[b]\nk=run\n")},
       {{"b", "k", "run"}}},
      {"etc masked by a /dev/null link hides run",
       {file(kRun, "[g]\nk=run\n"), link(kEtc, "/dev/null")},
       {}},
      {"etc masked by an empty file", {file(kRun, "[g]\nk=run\n"), file(kEtc, "")}, {}},
      {"mask target compared by components",
       {file(kRun, "[g]\nk=run\n"), link(kEtc, "/dev//./null/")},
       {}},
      {"relative link to dev/null is not a mask",
       {file(kRun, "[g]\nk=run\n"), file("etc/dev/null", "[g]\nk=followed\n"),
        link(kEtc, "../dev/null")},
       {{"g", "k", "followed"}}},
      {"link to a file is followed",
       {file("elsewhere.conf", "[g]\nk=v\n"), link(kEtc, "@/elsewhere.conf")},
       {{"g", "k", "v"}}},
      {"a FIFO in place of the file reads as empty", {Node{Node::Fifo, kEtc, {}}}, {}},
      {"drop-ins merge in name order",
       {file(kEtc, "[g]\nk=main\nm=main\n"), file(etc_d + "20-b.conf", "[g]\nk=b\n"),
        file(etc_d + "10-a.conf", "[g]\nk=a\nn=a\n")},
       {{"g", "k", "b"}, {"g", "m", "main"}, {"g", "n", "a"}}},
      {"one name order across directories, by bytes",
       {file(etc_d + "B.conf", "[g]\nk=etc-B\n"), file(lib_d + "a.conf", "[g]\nk=lib-a\n")},
       {{"g", "k", "lib-a"}}},
      {"drop-ins of every directory load without main files",
       {file(lib_d + "1.conf", "[a]\nk=1\n"), file(run_d + "2.conf", "[b]\nk=2\n"),
        file(etc_d + "3.conf", "[c]\nk=3\n")},
       {{"a", "k", "1"}, {"b", "k", "2"}, {"c", "k", "3"}}},
      {"same name in a later directory replaces the whole file",
       {file(lib_d + "10-a.conf", "[g]\nlib_only=1\nk=lib\n"),
        file(run_d + "10-a.conf", "[g]\nk=run\n")},
       {{"g", "k", "run"}}},
      {"empty drop-in under etc hides the usr/lib one",
       {file(lib_d + "10-a.conf", "[g]\nk=lib\n"), file(etc_d + "10-a.conf", "")},
       {}},
      {"masks are not read, so their names need not be UTF-8",
       {file(etc_d + "\xFF-empty.conf", ""), link(etc_d + "\xFF-link.conf", "/dev/null")},
       {}},
      {"/dev/null link under run hides the usr/lib one",
       {file(lib_d + "10-a.conf", "[g]\nk=lib\n"), link(run_d + "10-a.conf", "/dev/null")},
       {}},
      {"only the exact extension conf counts",
       {file(etc_d + "x.CONF", "[g]\nk=1\n"), file(etc_d + "x.conf.bak", "[g]\nk=2\n"),
        file(etc_d + ".conf", "[g]\nk=3\n"), file(etc_d + "x.", "[g]\nk=4\n"),
        file(etc_d + ".hidden.conf", "[g]\nhidden=1\n")},
       {{"g", "hidden", "1"}}},
      {"entries that are not files are skipped",
       {dir(etc_d + "d.conf"), link(etc_d + "dir-link.conf", "@/" + etc_d + "d.conf"),
        link(etc_d + "dangling.conf", "@/missing"), file("target", "[g]\nk=linked\n"),
        link(etc_d + "file-link.conf", "@/target"), link(etc_d + "zz.conf", "/dev/zero")},
       {{"g", "k", "linked"}}},
      {"valueless key in a later file removes the value",
       {file(kEtc, "[global]\nsocket_path = /run/x\n"),
        file(etc_d + "a.conf", "[Global]\nSocket_Path\n")},
       {{"global", "socket_path", none}}},
      {"cache file merges last",
       {file(kEtc, "[g]\nk=main\n"), file(etc_d + "z.conf", "[g]\nk=drop-in\n"),
        file(kCache, "[g]\nk=cache\n[other]\n")},
       {{"g", "k", "cache"}, {"other", nullptr, {}}}},
      {"empty cache file is not a mask",
       {file(kEtc, "[g]\nk=main\n"), file(kCache, "")},
       {{"g", "k", "main"}}},
      {"dangling cache link is skipped",
       {file(kEtc, "[g]\nk=main\n"), link(kCache, "@/missing")},
       {{"g", "k", "main"}}},
      {"another path: only it, its drop-ins and the cache file",
       {file(kEtc, "[g]\netc=1\n"), file(etc_d + "a.conf", "[g]\netc_d=1\n"),
        file("tmp/other.conf", "[g]\nk=other\n"), file("tmp/other.conf.d/a.conf", "[g]\nd=1\n"),
        file(kCache, "[g]\ncache=1\n")},
       {{"g", "k", "other"}, {"g", "d", "1"}, {"g", "cache", "1"}},
       "tmp/other.conf"},
  };
  for (const LoadCase& row : kCases) {
    SCOPED_TRACE(row.name);
    // A fresh tree for each row keeps the files of one case from being found by the next.
    Tree tree;
    tree.lay_out(row.nodes);
    Result<Config> config = tree.load(row.path);
    // config is dereferenced below, so a failed load has to end the test here and print its error.
    ASSERT_TRUE(config.ok()) << config.error();
    IniDocument expected;
    for (const Entry& entry : row.expected) {
      // Indexing creates the section even when no key follows. The row with the bare "[other]"
      // header needs this, since its entry has a null key.
      IniSection& section = expected[entry.section];
      if (entry.key != nullptr) section[entry.key] = entry.value;
    }
    // Comparing whole documents also catches keys that should not be there, such as only_lib from
    // a file that must not be read.
    EXPECT_EQ(config->document(), expected);
  }
}

TEST(LoadConfig, FailsWithTheMessageOfTheFailingStep) {
  struct FailureCase {
    const char* name;
    std::vector<Node> nodes;
    const char* message;  // "@" stands for the root
    std::string path = {};
  };
  const std::string etc_d = std::string(kEtc) + ".d/";
  const FailureCase kCases[] = {
      {"dangling main link",
       {link(kEtc, "@/missing")},
       "failed to read config from @/etc/korvanthel/korvanthel.conf - cannot start up: couldn't "
       "read "
       "@/etc/korvanthel/korvanthel.conf: No such file or directory Quitting."},
      {"main file is a directory",
       {dir(kEtc)},
       "failed to read config from @/etc/korvanthel/korvanthel.conf - cannot start up: couldn't "
       "read "
       "@/etc/korvanthel/korvanthel.conf: Is a directory Quitting."},
      {"syntax error in the main file",
       {file(kEtc, "[global]\nk=v\n= value\n")},
       "failed to read config from @/etc/korvanthel/korvanthel.conf - cannot start up: couldn't "
       "read "
       "@/etc/korvanthel/korvanthel.conf: line 3:0: Key cannot be empty Quitting."},
      {"missing bracket in a drop-in",
       {file(etc_d + "a.conf", "[global\n")},
       "failed to read config from @/etc/korvanthel/korvanthel.conf.d/a.conf - cannot start up: "
       "couldn't read @/etc/korvanthel/korvanthel.conf.d/a.conf: line 1: Found opening bracket for "
       "section name but no closing bracket Quitting."},
      {"contents not UTF-8",
       {file(kRun, "[g]\nk=\xC3(\n")},
       "failed to read config from @/run/korvanthel/korvanthel.conf - cannot start up: couldn't "
       "read "
       "@/run/korvanthel/korvanthel.conf: stream did not contain valid UTF-8 Quitting."},
      {"a drop-in over the size limit",
       {file(etc_d + "big.conf", "[global]\n" + std::string(kMaxConfigFileBytes, '#'))},
       "failed to read config from @/etc/korvanthel/korvanthel.conf.d/big.conf - cannot start "
       "up: couldn't read @/etc/korvanthel/korvanthel.conf.d/big.conf: larger than 16777216 bytes, "
       "the most a configuration file may hold Quitting."},
      {"main file a link to an endless device",
       {link(kEtc, "/dev/zero")},
       "failed to read config from @/etc/korvanthel/korvanthel.conf - cannot start up: couldn't "
       "read @/etc/korvanthel/korvanthel.conf: larger than 16777216 bytes, the most a "
       "configuration file may hold Quitting."},
      {"drop-in name not UTF-8",
       {file(etc_d + "\xFF.conf", "[g]\n")},
       "configuration path is not valid UTF-8: "
       "@/etc/korvanthel/korvanthel.conf.d/\xEF\xBF\xBD.conf"},
      {"candidate cannot be inspected",
       {file("run/korvanthel", "not a directory")},
       "failed to inspect @/run/korvanthel/korvanthel.conf: Not a directory"},
      {"drop-in directory is a file",
       {file(std::string(kLib) + ".d", "")},
       "failed to read drop-in directory @/usr/lib/korvanthel/korvanthel.conf.d: Not a directory"},
      {"syntax error in the cache file",
       {file(kEtc, "[g]\n"), file(kCache, "[g]\n:x\n")},
       "failed to read config from @/var/cache/korvantheld/korvanthel.conf - cannot start up: "
       "couldn't read @/var/cache/korvantheld/korvanthel.conf: line 2:0: Key cannot be empty "
       "Quitting."},
      {"error in a later file returns no partial result",
       {file(kEtc, "[g]\nk=v\n"), file(etc_d + "z.conf", "[g\n")},
       "failed to read config from @/etc/korvanthel/korvanthel.conf.d/z.conf - cannot start up: "
       "couldn't read @/etc/korvanthel/korvanthel.conf.d/z.conf: line 1: Found opening bracket for "
       "section name but no closing bracket Quitting."},
      {"another path that is missing is skipped, its bad drop-in is not",
       {file("tmp/other.conf.d/a.conf", "x\n[\n")},
       "failed to read config from @/tmp/other.conf.d/a.conf - cannot start up: couldn't read "
       "@/tmp/other.conf.d/a.conf: line 2: Found opening bracket for section name but no closing "
       "bracket Quitting.",
       "tmp/other.conf"},
  };
  for (const FailureCase& row : kCases) {
    SCOPED_TRACE(row.name);
    Tree tree;
    tree.lay_out(row.nodes);
    Result<Config> config = tree.load(row.path);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(), with_root(row.message, tree.root()));
  }
}

// The FIFO row above has no writer. One whose writer has not finished fails the read part-way,
// which fails the load: the file is not used in part, and the lookup does not wait.
TEST(LoadConfig, AFifoWithAWriterFailsTheLoadWithoutWaiting) {
  Tree tree;
  // Only the parent directory is laid out, because the FIFO itself comes from testing::Fifo, which
  // gets the full path.
  tree.lay_out({dir("etc/korvanthel")});
  // The guard comes before the FIFO and the load so that it already exists when either of them
  // could block.
  testing::EndIfStuck guard(20);
  // The bytes sent are a complete, valid document by themselves. A loader that accepted what it
  // had read so far would succeed, and the assertion below would show it.
  testing::Fifo fifo(tree.root() + "/" + kEtc, testing::Fifo::Writer::Holding, "[global]\n");
  Result<Config> config = tree.load();
  ASSERT_FALSE(config.ok());
  // This is the system's text for EAGAIN, which a non-blocking read of an empty FIFO gives while a
  // writer still has it open. Without a writer the same read reports end of file, which is why the
  // earlier FIFO row loads as empty.
  EXPECT_EQ(config.error(),
            with_root("failed to read config from @/etc/korvanthel/korvanthel.conf - cannot start "
                      "up: couldn't read @/etc/korvanthel/korvanthel.conf: Resource temporarily "
                      "unavailable Quitting.",
                      tree.root()));
}

// Root reads every file, so as root the load runs in a child that has dropped to nobody.
std::string load_unprivileged(const Tree& tree) {
  // An ordinary user is already subject to the file modes, so the load can run in this process.
  if (geteuid() != 0) {
    Result<Config> config = tree.load();
    return config.ok() ? "loaded" : config.error();
  }
  // The child has its own copy of memory, so its outcome string can reach the parent only through
  // a pipe.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    // This text remains the outcome if either id change fails, so a load still running as root
    // cannot pass for an unprivileged one.
    std::string outcome = "could not drop privileges";
    // The group has to change first, because once the user id is dropped the process may no longer
    // change its group.
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      Result<Config> config = tree.load();
      outcome = config.ok() ? "loaded" : config.error();
    }
    ssize_t ignored = write(pipe_fds[1], outcome.data(), outcome.size());
    (void)ignored;
    // _exit skips destructors, exit handlers and the flushing of stdio buffers copied from the
    // parent. The child therefore neither returns into the test loop nor cleans up the tree that
    // the parent is still using.
    _exit(0);
  }
  // The read loop ends at end of file, which comes only when every write end is closed. With this
  // copy left open the parent would wait forever.
  close(pipe_fds[1]);
  std::string outcome;
  char buffer[512];
  // Messages contain full paths and may exceed the buffer, so chunks are appended until read
  // returns 0 or an error.
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, n);
  close(pipe_fds[0]);
  // The child is reaped after the pipe is drained. In the opposite order, a child blocked on a
  // full pipe and a waiting parent would hold each other up.
  waitpid(child, nullptr, 0);
  return outcome;
}

TEST(LoadConfig, ReportsFilesAndDirectoriesItMayNotRead) {
  struct AccessCase {
    const char* name;
    std::vector<Node> nodes;
    const char* unreadable_dir;  // made mode 0 after the lay-out, or nullptr
    const char* message;
  };
  // The empty unreadable file loads because its size shows it to be a mask, and finding the size
  // needs no permission on the file itself. The last row has no etc or run file, so the search
  // goes on to usr/lib, where the closed directory blocks even that inspection.
  const AccessCase kCases[] = {
      {"unreadable main file",
       {Node{Node::Unreadable, kEtc, "[g]\n"}},
       nullptr,
       "failed to read config from @/etc/korvanthel/korvanthel.conf - cannot start up: couldn't "
       "read "
       "@/etc/korvanthel/korvanthel.conf: Permission denied Quitting."},
      {"unreadable drop-in",
       {Node{Node::Unreadable, std::string(kEtc) + ".d/a.conf", "[g]\n"}},
       nullptr,
       "failed to read config from @/etc/korvanthel/korvanthel.conf.d/a.conf - cannot start up: "
       "couldn't read @/etc/korvanthel/korvanthel.conf.d/a.conf: Permission denied Quitting."},
      {"an unreadable empty file is a mask, never opened",
       {Node{Node::Unreadable, kEtc, ""}},
       nullptr,
       "loaded"},
      {"unlistable drop-in directory",
       {dir(std::string(kRun) + ".d")},
       "run/korvanthel/korvanthel.conf.d",
       "failed to read drop-in directory @/run/korvanthel/korvanthel.conf.d: Permission denied"},
      {"candidate behind a closed directory",
       {file(kLib, "[g]\n")},
       "usr/lib/korvanthel",
       "failed to inspect @/usr/lib/korvanthel/korvanthel.conf: Permission denied"},
  };
  for (const AccessCase& row : kCases) {
    SCOPED_TRACE(row.name);
    Tree tree;
    tree.lay_out(row.nodes);
    // The unprivileged child must be able to walk down to the files.
    ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
    // The directory is closed only now because lay_out had to create files inside it.
    if (row.unreadable_dir != nullptr) {
      ASSERT_EQ(chmod((tree.root() + "/" + row.unreadable_dir).c_str(), 0), 0);
    }
    // EXPECT rather than ASSERT lets a mismatch go on to the chmod below.
    EXPECT_EQ(load_unprivileged(tree), with_root(row.message, tree.root()));
    // An ordinary user cannot list a directory of mode 0, so access is restored before the tree
    // goes out of scope.
    if (row.unreadable_dir != nullptr)
      chmod((tree.root() + "/" + row.unreadable_dir).c_str(), 0755);
  }
}

}  // namespace
}  // namespace korvanthel
