// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mapping/mapping_script.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/unique_fd.h"
#include "support/built_program.h"
#include "support/temp_dir.h"

namespace korvanthel {
namespace {

using testing::TempDir;

// Runs run_name_mapping_script on small shell programs and checks both the ScriptOutcome it
// returns and what it leaves behind in the calling process. The programs live in a temporary
// directory and report their surroundings through stdout, or by a file they create when they run.
// Several tests change process-wide state, such as the environment or the SIGCHLD action; they put
// it back afterwards or change it in a forked child.
std::string write_program(const TempDir& dir, const std::string& name, const std::string& body) {
  std::string path = dir.write(name, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Counts the entries of /proc/self/fd that don't start with a dot. With just 0, 1 and 2 open the
// loop sees four, as opendir adds one, and the result is 3.
int open_fd_count() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count - 1;  // the directory's own descriptor
}

// Sets a variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied, since setenv may invalidate the pointer getenv gave. The name is kept
  // as a bare pointer, so it must outlive the object; a string literal does.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // An empty old_ means the variable didn't exist before, so it is removed rather than set to an
  // empty string.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RunNameMappingScript, StartsTheProgramInACleanSetting) {
  TempDir dir;
  ScopedEnv marker("KORVANTHEL_TEST_SECRET", "leaked");
  // A descriptor the host left without close-on-exec.
  UniqueFd inherited(::open("/dev/null", O_RDONLY));
  // dup2 leaves close-on-exec off on the new descriptor, so 57 would pass through exec unless the
  // runner closes it for the program.
  ASSERT_GE(::dup2(inherited.get(), 57), 0);
  UniqueFd at57(57);
  // The vars line leaves out PWD, SHLVL and _, which a shell may set for itself, so it counts what
  // the runner passed on: PATH alone gives 1.
  std::string program = write_program(dir, "show", R"sh(
printf 'args=%s|%s\n' "$#" "$1"
printf 'path=%s\n' "$PATH"
printf 'secret=%s\n' "${KORVANTHEL_TEST_SECRET-unset}"
printf 'vars=%s\n' "$(env | grep -cv '^PWD=\|^SHLVL=\|^_=')"
if read line; then echo stdin=data; else echo stdin=empty; fi
if [ -e /proc/$$/fd/57 ]; then echo fd57=open; else echo fd57=closed; fi
echo cwd=$(pwd))sh");
  // A shell that parsed this text would split it at the blank, run touch and expand the star. It
  // must arrive as one argument, byte for byte.
  const std::string argument = "a b;$(touch x)'\"*";
  ScriptOutcome outcome = run_name_mapping_script(program, argument);
  ASSERT_EQ(outcome.kind, ScriptOutcome::Kind::Exited) << outcome.start_errno;
  EXPECT_TRUE(outcome.succeeded());
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(outcome.stdout_bytes, "args=1|" + argument +
                                      "\n"
                                      "path=/bin:/usr/bin\n"
                                      "secret=unset\n"
                                      "vars=1\n"
                                      "stdin=empty\n"
                                      "fd57=closed\n"
                                      "cwd=" +
                                      std::string(cwd) + "\n");
}

TEST(RunNameMappingScript, BareNamesAreSearchedOnlyInTheStandardPath) {
  TempDir dir;
  const std::string name = "korvanthel-test-mapper-" + std::to_string(::getpid());
  write_program(dir, "bin/" + name, ": > '" + (dir / "ran") + "'\necho x@example.com");
  ScopedEnv path("PATH", dir / "bin" + ":" + ::getenv("PATH"));

  ScriptOutcome outcome = run_name_mapping_script(name, "alice");
  if (!testing::emulated()) {  // see testing::kStartFailureUnseen
    EXPECT_EQ(outcome.kind, ScriptOutcome::Kind::StartFailed);
    EXPECT_EQ(outcome.start_errno, ENOENT);
  }
  EXPECT_NE(::access((dir / "ran").c_str(), F_OK), 0) << "the caller's PATH was searched";

  // A program of the standard path is found by its bare name.
  ScriptOutcome echo = run_name_mapping_script("echo", "alice");
  EXPECT_TRUE(echo.succeeded());
  EXPECT_EQ(echo.stdout_bytes, "alice\n");
}

TEST(RunNameMappingScript, ExitStatusIsTheRawWaitStatus) {
  TempDir dir;
  struct {
    const char* body;
    bool success;
    // Raw status as waitpid gives it: an exit code sits in the second byte, so exit 1 is 1 << 8 =
    // 256, and a killing signal in the low bits, so SIGTERM is its bare number.
    int wait_status;
  } cases[] = {
      {"exit 0", true, 0},
      {"exit 1", false, 256},
      {"exit 255", false, 255 << 8},
      {"kill -TERM $$", false, SIGTERM},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.body);
    ScriptOutcome outcome = run_name_mapping_script(write_program(dir, "p", row.body), "x");
    ASSERT_EQ(outcome.kind, ScriptOutcome::Kind::Exited);
    EXPECT_EQ(outcome.succeeded(), row.success);
    EXPECT_EQ(outcome.wait_status, row.wait_status);
  }
  EXPECT_EQ(describe_wait_status(256), "ExitStatus(unix_wait_status(256))");
  EXPECT_EQ(wait_status_text(256), "exit status 1");
  EXPECT_EQ(wait_status_text(0), "exit status 0");
  EXPECT_EQ(wait_status_text(SIGKILL), "killed by signal 9 (SIGKILL)");
}

TEST(RunNameMappingScript, DrainsBothStreamsUntilTheyClose) {
  TempDir dir;
  // Far more than a pipe holds, on stderr first: a reader of stdout alone would deadlock.
  // The background writer keeps stdout open after the program itself has exited.
  std::string program = write_program(dir, "noisy",
                                      "head -c 1048576 /dev/zero >&2\n"
                                      "head -c 300000 /dev/zero | tr '\\0' o\n"
                                      "(sleep 0.2; echo late) &\n"
                                      "exit 0");
  ScriptOutcome outcome = run_name_mapping_script(program, "x");
  ASSERT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.stdout_bytes, std::string(300000, 'o') + "late\n");
}

TEST(RunNameMappingScript, LeavesNoChildOrDescriptorAndSparesOtherChildren) {
  TempDir dir;
  std::string program = write_program(dir, "p", "echo a@example.com");
  // Another child of the host, which must still be there to be reaped by the host itself.
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  // The child blocks in read until both copies of the write end are closed. It closes its own
  // first, or end of file would never come.
  if (other == 0) {
    char byte;
    ::close(release[1]);
    ssize_t ignored = ::read(release[0], &byte, 1);
    (void)ignored;
    ::_exit(7);
  }
  ::close(release[0]);
  // A handler that does nothing, unlike SIG_IGN, keeps dead children waitable. Without SA_RESTART,
  // a child's death can also interrupt a blocking call in the runner with EINTR.
  struct sigaction handler = {};
  handler.sa_handler = [](int) {};
  struct sigaction previous;
  ASSERT_EQ(::sigaction(SIGCHLD, &handler, &previous), 0);

  int fds_before = open_fd_count();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run_name_mapping_script(program, "a").succeeded());
  EXPECT_EQ(open_fd_count(), fds_before);

  struct sigaction now;
  ::sigaction(SIGCHLD, nullptr, &now);
  EXPECT_EQ(now.sa_handler, handler.sa_handler);
  int status = 0;
  EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0);  // still running, not reaped by us
  ::close(release[1]);
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_EQ(WEXITSTATUS(status), 7);
  // -1 with ECHILD means no children at all; a leftover one would give its pid, or 0 if still
  // running.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);  // no zombie of the script either
  EXPECT_EQ(errno, ECHILD);
  ::sigaction(SIGCHLD, &previous, nullptr);
}

TEST(RunNameMappingScript, HostIgnoringSigchldGetsAFailureNotAHang) {
  // The kernel reaps the child itself, so its exit status is unknown: not a success.
  TempDir dir;
  std::string program = write_program(dir, "p", "echo a@example.com");
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  ScriptOutcome outcome = run_name_mapping_script(program, "a");
  ::sigaction(SIGCHLD, &previous, nullptr);
  // waitpid fails with ECHILD once the kernel has discarded the child, and that error is reported
  // as StartFailed even if the program ran.
  EXPECT_EQ(outcome.kind, ScriptOutcome::Kind::StartFailed);
  EXPECT_EQ(outcome.start_errno, ECHILD);
  EXPECT_FALSE(outcome.succeeded());
}

TEST(RunNameMappingScript, WorksWithTheStandardDescriptorsClosed) {
  TempDir dir;
  std::string program = write_program(dir, "p", "echo out; echo err >&2");
  // Run in a child so that the test's own descriptors stay intact.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // With 0, 1 and 2 free, the next descriptors opened take those numbers, so the runner's pipe
  // ends can coincide with the ones the program needs as its standard streams. The result goes
  // back as an exit code, because stderr is closed for messages.
  if (pid == 0) {
    ::close(0);
    ::close(1);
    ::close(2);
    ScriptOutcome outcome = run_name_mapping_script(program, "x");
    ::_exit(outcome.succeeded() && outcome.stdout_bytes == "out\n" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace korvanthel
