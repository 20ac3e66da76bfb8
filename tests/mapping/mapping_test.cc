// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mapping/mapping.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/built_program.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvanthel {
namespace {

using testing::LogCapture;
using testing::TempDir;

// Checks the two name mappings, from a local name to a directory account and back, together with
// the cache and the log messages that go with them. make_config turns a Settings value into a
// Config, and the MappingTest fixture gives each test its own file tree with kPasswd as its
// etc/passwd. Where a script is set, a temporary shell program answers for the name; a usable
// answer is stored in the cache, and the reverse mapping looks it up there.
constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "gdm:x:120:120:Display manager:/var/lib/gdm3:/bin/false\n";

// The case tables fill the fields in this order: {"example.com", {}, "false"} sets the domain, no
// script, and cn_name_mapping. A Settings left at its defaults has the domain example.com and
// nothing else.
struct Settings {
  std::optional<std::string> domains = "example.com";
  std::optional<std::string> script;
  std::optional<std::string> cn_name_mapping;
};

Settings with_script(std::string program) {
  Settings settings;
  settings.script = std::move(program);
  return settings;
}

// An unset field leaves its key out of the section, while an empty string is written as an empty
// value. The tests rely on the difference: an empty script is still a script that is tried.
Config make_config(const Settings& settings) {
  IniSection global;
  if (settings.domains) global["domains"] = *settings.domains;
  if (settings.script) global["name_mapping_script"] = *settings.script;
  if (settings.cn_name_mapping) global["cn_name_mapping"] = *settings.cn_name_mapping;
  return Config(IniDocument{{"global", global}});
}

std::string cwd() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

std::vector<std::string> messages(const LogCapture& log, std::string_view target) {
  std::vector<std::string> found;
  for (const auto& event : log.events()) {
    EXPECT_EQ(event.level, log::Level::Error) << event.message;
    if (event.target == target) found.push_back(event.message);
  }
  return found;
}

class MappingTest : public ::testing::Test {
 protected:
  MappingTest() : paths_(SystemPaths::under(root_.path())) { root_.write("etc/passwd", kPasswd); }

  // A #!/bin/sh program in the temporary directory; it leaves a mark when it runs.
  std::string script(const std::string& name, const std::string& body) {
    // The mark is made by the first command, before the body, so it is there even when the body
    // fails or kills the shell.
    std::string path = root_.write(
        "scripts/" + name, "#!/bin/sh\n: > '" + (root_ / ("ran-" + name)) + "'\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  bool ran(const std::string& name) const {
    return ::access((root_ / ("ran-" + name)).c_str(), F_OK) == 0;
  }

  // Rows of the mapping cache, "upn=mapped_name" each, or "<none>" without a database.
  std::vector<std::string> cached_rows() { return cached_rows(paths_); }
  static std::vector<std::string> cached_rows(const SystemPaths& paths) {
    if (::access(paths.mapping_cache_db.c_str(), F_OK) != 0) return {"<none>"};
    Result<CacheDb> cache = open_cache_db(paths.mapping_cache_db, kMappingCreateTable, false);
    EXPECT_TRUE(cache.ok());
    std::vector<std::string> rows;
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(cache->connection.get(), "SELECT upn, mapped_name FROM mapping", -1, &raw,
                       nullptr);
    SqliteStatement stmt(raw);
    while (stmt && sqlite3_step(stmt.get()) == SQLITE_ROW) {
      rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0))) + "=" +
                     reinterpret_cast<const char*>(sqlite3_column_text(raw, 1)));
    }
    return rows;
  }

  // Must stay before paths_: members are initialised in declaration order, and paths_ is built
  // from root_.path().
  TempDir root_;
  SystemPaths paths_;
};

struct LocalCase {
  const char* name;
  Settings settings;
  std::string input;
  std::optional<std::string> expected;
};

TEST_F(MappingTest, LocalToDirectoryWithoutScript) {
  const Settings standard;
  const LocalCase cases[] = {
      {"default domain appended", standard, "alice", "alice@example.com"},
      {"account name kept", standard, "alice@other.org", "alice@other.org"},
      {"local account kept", standard, "root", "root"},
      {"local match is exact", standard, "Root", "Root@example.com"},
      {"never-sent name listed locally", standard, "gdm", "gdm"},
      {"never-sent names", standard, "sssd", std::nullopt},
      {"never-sent coredump", standard, "systemd-coredump", std::nullopt},
      {"never-sent initial setup", standard, "gnome-initial-setup", std::nullopt},
      {"greeter prefix", standard, "gdm-greeter-2", std::nullopt},
      {"greeter exact", standard, "gdm-greeter", std::nullopt},
      {"pam probe prefix", standard, "pam_unix_non_existent:x", std::nullopt},
      {"not a prefix match", standard, "gdm2", "gdm2@example.com"},
      {"near names are sent", standard, "sssd2", "sssd2@example.com"},
      {"empty", standard, "", std::nullopt},
      {"blanks", standard, " \t", std::nullopt},
      {"Unicode blank", standard, "\xe2\x80\x83", std::nullopt},
      {"cn mapping off", {"example.com", {}, "false"}, "alice", "alice"},
      {"no domain", {std::nullopt, {}, {}}, "alice", "alice"},
      {"domain case kept", {"Example.COM, b.example", {}, {}}, "alice", "alice@Example.COM"},
      {"empty first domain", {",b.example", {}, {}}, "alice", "alice@"},
  };
  for (const LocalCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(map_local_to_directory(make_config(row.settings), row.input, paths_), row.expected);
  }
}

TEST_F(MappingTest, UnusablePasswdFileMeansNoLocalNames) {
  Config config = make_config({});
  // One bad record discards the whole file: root's own line in the first text is fine, but the
  // next line has eight fields instead of seven. The second text has only six. Root then counts as
  // not local and gets the domain.
  for (const char* contents : {"root:x:0:0:root:/root:/bin/bash\nbin:x:1:1:bin:/bin:/bin/sh:x\n",
                               "root:x:0:0:root:/root\n"}) {
    SCOPED_TRACE(contents);
    root_.write("etc/passwd", contents);
    EXPECT_EQ(map_local_to_directory(config, "root", paths_), "root@example.com");
  }
  ::unlink(paths_.passwd_file.c_str());
  EXPECT_EQ(map_local_to_directory(config, "root", paths_), "root@example.com");
}

struct DirectoryCase {
  const char* name;
  Settings settings;
  std::string input;
  std::string expected;
};

TEST_F(MappingTest, DirectoryToLocalWithoutScript) {
  const Settings standard;
  // The domain is cut off when there is exactly one at sign and the domain equals the first
  // configured one, ignoring case also beyond ASCII: \xc3\x84 and \xc3\xa4 are the upper and lower
  // case of one letter. Without a configured domain the rule acts as if it were empty, so "alice@"
  // becomes "alice".
  const DirectoryCase cases[] = {
      {"default domain, any case", standard, "alice@EXAMPLE.com", "alice"},
      {"local part keeps its case", standard, "Alice@example.com", "Alice"},
      {"other domain", standard, "alice@other.org", "alice@other.org"},
      {"two at signs", standard, "a@b@example.com", "a@b@example.com"},
      {"no at sign", standard, "alice", "alice"},
      {"only the first domain counts",
       {"a.example,example.com", {}, {}},
       "x@example.com",
       "x@example.com"},
      {"cn mapping off", {"example.com", {}, "0"}, "alice@example.com", "alice@example.com"},
      {"no domain, lone at sign", {std::nullopt, {}, {}}, "alice@", "alice"},
      {"no domain, real domain", {std::nullopt, {}, {}}, "alice@example.com", "alice@example.com"},
      {"Unicode domain", {"B\xc3\x84R.example", {}, {}}, "x@b\xc3\xa4r.EXAMPLE", "x"},
  };
  for (const DirectoryCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(map_directory_to_local(make_config(row.settings), row.input, paths_), row.expected);
  }
}

TEST_F(MappingTest, ScriptAnswerIsTrimmedStoredAndMappedBack) {
  if (::getuid() != 0) GTEST_SKIP() << "the mapping cache is written only by root";
  std::string program = script("map", "printf '  %s@Example.com \\n\\n' \"$1\"");
  Config config = make_config(with_script(program));
  EXPECT_EQ(map_local_to_directory(config, "alice", paths_), "alice@Example.com");
  EXPECT_EQ(cached_rows(), std::vector<std::string>{"alice@Example.com=alice"});
  struct stat st;
  ASSERT_EQ(::stat(paths_.mapping_cache_db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  EXPECT_EQ(map_directory_to_local(config, "alice@Example.com", paths_), "alice");
  // The stored name must match exactly, and the default-domain rule is off with a script.
  EXPECT_EQ(map_directory_to_local(config, "alice@example.com", paths_), "alice@example.com");
  EXPECT_EQ(map_directory_to_local(config, "bob@example.com", paths_), "bob@example.com");
  // A name with an at sign never goes to the script.
  ::unlink((root_ / "ran-map").c_str());
  EXPECT_EQ(map_local_to_directory(config, "carol@other.org", paths_), "carol@other.org");
  // The mark left by the call for alice was removed just above, so a mark here could only come
  // from carol.
  EXPECT_FALSE(ran("map"));
}

// expected is what alice maps to. nullopt stands for a script that succeeded but gave no name; a
// failed one falls back to the default domain.
struct ScriptCase {
  const char* name;
  std::string body;
  std::optional<std::string> expected;
  std::vector<std::string> config_log;
};

TEST_F(MappingTest, ScriptOutcomes) {
  // The logged number is the raw wait status: exit 3 gives 3 << 8 = 768, and a kill by signal 9
  // gives 9. What a failed script printed is ignored. The byte \377 isn't valid UTF-8 and becomes
  // U+FFFD, bytes ef bf bd; the literal is split there because the b would be read as another hex
  // digit.
  const ScriptCase cases[] = {
      {"prints nothing", "", std::nullopt, {}},
      {"prints only blanks", "printf ' \\n\\t\\n'", std::nullopt, {}},
      {"exit 1",
       "echo ignored@example.com; exit 1",
       "alice@example.com",
       {"Script execution failed with error: ExitStatus(unix_wait_status(256))"}},
      {"exit 3",
       "exit 3",
       "alice@example.com",
       {"Script execution failed with error: ExitStatus(unix_wait_status(768))"}},
      {"killed",
       "kill -KILL $$",
       "alice@example.com",
       {"Script execution failed with error: ExitStatus(unix_wait_status(9))"}},
      {"no at sign", "echo someone", "someone", {}},
      {"its own argument", "echo \"$1\"", "alice", {}},
      {"invalid UTF-8",
       "printf 'a\\377b@example.com'",
       "a\xef\xbf\xbd"
       "b@example.com",
       {}},
      {"stderr ignored", "echo noise >&2; echo mapped@example.com", "mapped@example.com", {}},
  };
  int index = 0;
  for (const ScriptCase& row : cases) {
    SCOPED_TRACE(row.name);
    // A tree of its own for each row keeps mappings stored for one case out of the next. It has no
    // etc/passwd, so no name counts as local.
    TempDir fresh;
    SystemPaths paths = SystemPaths::under(fresh.path());
    Config config = make_config(with_script(script("s" + std::to_string(index++), row.body)));
    LogCapture log;
    EXPECT_EQ(map_local_to_directory(config, "alice", paths), row.expected);
    EXPECT_EQ(messages(log, log::kTargetConfig), row.config_log);
    EXPECT_TRUE(messages(log, log::kTargetMapping).empty());
    // Only answers with an at sign that differ from the name are remembered.
    std::vector<std::string> expected_rows;
    if (row.expected && row.expected->find('@') != std::string::npos && row.config_log.empty()) {
      expected_rows.push_back(*row.expected + "=alice");
    }
    if (::getuid() == 0) {
      EXPECT_EQ(cached_rows(paths), expected_rows);
    }
  }
}

TEST_F(MappingTest, ScriptThatCannotStart) {
  if (testing::emulated()) GTEST_SKIP() << testing::kStartFailureUnseen;
  // A file without any execute bit is refused with EACCES even for root, so this case doesn't
  // depend on who runs the test.
  std::string plain = root_.write("scripts/not-executable", "#!/bin/sh\necho x@example.com\n");
  ::chmod(plain.c_str(), 0644);
  struct {
    const char* name;
    std::string program;
    std::string error;
  } cases[] = {
      {"missing file", root_ / "scripts/missing", "No such file or directory"},
      {"not executable", plain, "Permission denied"},
      {"a directory", root_ / "scripts", "Permission denied"},
      {"empty value", "", "No such file or directory"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    EXPECT_EQ(map_local_to_directory(make_config(with_script(row.program)), "alice", paths_),
              "alice@example.com");
    EXPECT_EQ(messages(log, log::kTargetConfig),
              std::vector<std::string>{"Failed to execute script `" + row.program + "` from `" +
                                       cwd() + "`: " + row.error});
  }
}

TEST_F(MappingTest, StartFailureWithoutAWorkingDirectory) {
  if (testing::emulated()) GTEST_SKIP() << testing::kStartFailureUnseen;
  // In a child, since the working directory is process-wide.
  std::string gone = root_ / "gone";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    testing::make_dirs(gone);
    // Removing the directory the process stands in makes getcwd fail with ENOENT. Exit code 2
    // marks a failed setup, 1 a wrong result.
    if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) ::_exit(2);
    LogCapture log;
    std::optional<std::string> result =
        map_local_to_directory(make_config(with_script("/nonexistent/map")), "alice", paths_);
    std::vector<std::string> expected = {
        "No working dir: No such file or directory",
        "Failed to execute script `/nonexistent/map` from ``: No such file or directory"};
    ::_exit(result == "alice@example.com" && messages(log, log::kTargetConfig) == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(MappingTest, FailedCacheWriteIsLoggedAndTheAnswerStillUsed) {
  if (::getuid() != 0) GTEST_SKIP() << "the mapping cache is written only by root";
  // A table that refuses every insert.
  testing::make_dirs(root_ / "var/cache/nss-korvanthel");
  {
    Result<CacheDb> cache = open_cache_db(paths_.mapping_cache_db, kMappingCreateTable, true);
    ASSERT_TRUE(cache.ok());
    // RAISE(ABORT, 'refused') makes each insert fail with that text as the error message, which
    // both log lines below then carry.
    ASSERT_EQ(sqlite3_exec(cache->connection.get(),
                           "CREATE TRIGGER refuse BEFORE INSERT ON mapping "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  Config config = make_config(with_script(script("map", "echo \"$1@example.com\"")));
  LogCapture log;
  EXPECT_EQ(map_local_to_directory(config, "alice", paths_), "alice@example.com");
  EXPECT_EQ(
      messages(log, log::kTargetMapping),
      std::vector<std::string>{"Failed to insert name mapping for alice@example.com: refused"});
  EXPECT_EQ(messages(log, log::kTargetConfig),
            std::vector<std::string>{"Failed to cache name mapping for alice as "
                                     "alice@example.com: refused"});
  EXPECT_EQ(map_directory_to_local(config, "alice@example.com", paths_), "alice@example.com");
}

TEST_F(MappingTest, StoreAndLookupMapping) {
  // The last argument decides whether stores through this connection take effect: with 0 they do,
  // with the 1000 used further down they don't.
  Result<CacheDb> opened = open_cache_db(paths_.mapping_cache_db, kMappingCreateTable, true, 0);
  ASSERT_TRUE(opened.ok());
  CacheDb& cache = *opened;
  struct {
    const char* account;
    const char* local;
    // false where store_mapping skips the pair without an error: an account without an at sign, or
    // one equal to the local name.
    bool stored;
  } stores[] = {
      {"alice@example.com", "alice", true},
      {"alice@example.com", "alice2", true},  // replaces
      {"nodomain", "bob", false},
      {"same@example.com", "same@example.com", false},
  };
  for (const auto& row : stores) {
    SCOPED_TRACE(row.account);
    EXPECT_TRUE(store_mapping(cache, row.account, row.local).ok());
    EXPECT_EQ(lookup_mapping(cache, row.account), row.stored ? row.local : row.account);
  }
  EXPECT_EQ(lookup_mapping(cache, "Alice@example.com"), "Alice@example.com");
  EXPECT_EQ(lookup_mapping(cache, ""), "");
  // x'6162' is a blob holding the bytes of "ab". A value that isn't text counts as not found, so
  // the account comes back unchanged.
  ASSERT_EQ(sqlite3_exec(cache.connection.get(),
                         "INSERT INTO mapping VALUES ('blob@example.com', x'6162')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(lookup_mapping(cache, "blob@example.com"), "blob@example.com");

  Result<CacheDb> reader = open_cache_db(paths_.mapping_cache_db, kMappingCreateTable, true, 1000);
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE(store_mapping(*reader, "carol@example.com", "carol").ok());
  // The store reported success but wrote nothing, while rows already there can still be read:
  // alice2 is from the second row of the table above.
  EXPECT_EQ(lookup_mapping(*reader, "carol@example.com"), "carol@example.com");
  EXPECT_EQ(lookup_mapping(*reader, "alice@example.com"), "alice2");
  // A CacheDb without a connection behaves like an empty cache: stores succeed without effect and
  // lookups return their argument.
  CacheDb none;
  EXPECT_TRUE(store_mapping(none, "dave@example.com", "dave").ok());
  EXPECT_EQ(lookup_mapping(none, "alice@example.com"), "alice@example.com");
}

}  // namespace
}  // namespace korvanthel
