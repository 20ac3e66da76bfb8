// SPDX-License-Identifier: LGPL-2.1-or-later
// How a test starts a program of this build. In a cross build the test itself runs through the
// user-mode emulator (ctest starts it so), but a program it executes would not: no binfmt handler
// is assumed on the machine, so the emulator is named explicitly in the command.
#pragma once

#include <string>
#include <vector>

namespace korvanthel::testing {

// The emulator of a cross build's programs; empty where they run natively.
inline const std::string kEmulator = KORVANTHEL_TEST_EMULATOR;

inline bool emulated() { return !kEmulator.empty(); }

// qemu's user mode makes the child of posix_spawn a copy of the process rather than a thread of it
// sharing its memory, so an exec that fails there is seen as a child exiting with 127 and never
// as posix_spawn's own error. Tests of a start failure skip with this reason under the emulator.
inline const char* const kStartFailureUnseen =
    "under qemu's user mode, posix_spawn reports a failed exec as a child exiting with 127";

// The command line that runs the built program at path. The emulator gets the interpreter prefix
// "/" that ctest gives it too (cmake/aarch64-linux-gnu.cmake): under another one, qemu's own path
// lookup can hang a child that the program forks.
inline std::vector<std::string> built_program(const std::string& path) {
  if (emulated()) return {kEmulator, "-L", "/", path};
  return {path};
}

}  // namespace korvanthel::testing
