// SPDX-License-Identifier: LGPL-2.1-or-later
// Running the administrator's name-mapping program: no shell, one argument, a clean environment,
// output captured.
#pragma once

#include <string>
#include <vector>

namespace korvanthel {

struct ScriptOutcome {
  // StartFailed also covers a child whose exit status cannot be collected (ECHILD, when the
  // host ignores SIGCHLD): without a status the run cannot count as a success.
  enum class Kind { Exited, StartFailed } kind = Kind::Exited;
  int wait_status = 0;  // as waitpid reports it: exit code 1 is 256
  int start_errno = 0;
  std::string stdout_bytes;

  bool succeeded() const;
};

// A program without "/" is searched only in the system's standard command path, never the
// caller's PATH. Waits, without a time limit, for the exit and for both output streams to close.
ScriptOutcome run_name_mapping_script(const std::string& program, const std::string& argument);

// Where the name-mapping program is looked for. The C library's standard command path
// (_CS_PATH), "/bin:/usr/bin" on Debian; and the files tried for the program, in order: itself
// when it holds "/", else each directory of that path (empty entries skipped) joined with it.
std::string standard_command_path();
std::vector<std::string> mapping_script_candidates(const std::string& program);

// "ExitStatus(unix_wait_status(256))" for exit code 1.
std::string describe_wait_status(int wait_status);
// The same status in words: "exit status 1", "killed by signal 9 (SIGKILL)".
std::string wait_status_text(int wait_status);

}  // namespace korvanthel
