// SPDX-License-Identifier: LGPL-2.1-or-later
// The module's own lookup of the object holding an address gives what the unwinder reads from
// the C library's _dl_find_object (the object's unwind table), for code and data of the program,
// of shared libraries and of a module loaded later, and fails where it fails. Its bounds hold the
// C library's: the same on the machine itself, while under qemu's user mode the C library sees
// the program the emulator loaded in pieces, each inside the whole.
#include "object_lookup.h"

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace korvanthel {
namespace {

constexpr const char* kModule = KORVANTHEL_BUILD_DIR "/src/nss/libnss_korvanthel.so.2";

int program_variable = 1;

TEST(ObjectLookup, AnswersAsTheCLibrary) {
  void* module = ::dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  int on_stack = 0;
  struct Address {
    const char* name;
    void* address;
  };
  const std::vector<Address> addresses = {
      {"a function of the program", reinterpret_cast<void*>(&find_object)},
      {"a variable of the program", &program_variable},
      {"a function of the C library", reinterpret_cast<void*>(&::dl_iterate_phdr)},
      {"a variable of the C++ library", &std::cout},
      {"an entry point of a module loaded later", ::dlsym(module, "_nss_korvanthel_getpwnam_r")},
      {"the stack, in no object", &on_stack},
      {"null", nullptr},
  };
  for (const Address& row : addresses) {
    SCOPED_TRACE(row.name);
    dl_find_object expected{};
    dl_find_object found{};
    const int expected_status = ::_dl_find_object(row.address, &expected);
    ASSERT_EQ(find_object(row.address, &found), expected_status);
    if (expected_status != 0) continue;
    EXPECT_LE(found.dlfo_map_start, expected.dlfo_map_start);
    EXPECT_GE(found.dlfo_map_end, expected.dlfo_map_end);
    EXPECT_LE(found.dlfo_map_start, row.address);
    EXPECT_GT(found.dlfo_map_end, row.address);
    EXPECT_EQ(found.dlfo_eh_frame, expected.dlfo_eh_frame);
    EXPECT_NE(found.dlfo_eh_frame, nullptr);
  }
  ::dlclose(module);
}

}  // namespace
}  // namespace korvanthel
