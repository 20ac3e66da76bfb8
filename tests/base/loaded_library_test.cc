// SPDX-License-Identifier: LGPL-2.1-or-later
// Libraries opened on first need: all of their functions or none, once per process, from any
// thread.
#include "base/loaded_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace korvanthel {
namespace {

constexpr const char* kMath[] = {"libm.so.6"};
constexpr const char* kNoSuchLibrary[] = {"libkorvanthel-no-such-library.so.9"};
// A name the host lacks first, as a newer soname on an older release.
constexpr const char* kNoSuchLibraryThenMath[] = {"libkorvanthel-no-such-library.so.9",
                                                  "libm.so.6"};

constexpr const char* kMathFunctions[] = {"cos", "sqrt"};
void* g_math_functions[2];
constinit LoadedLibrary g_math(kMath, kMathFunctions, g_math_functions);

constexpr const char* kMissingFunction[] = {"cos", "korvanthel_no_such_function"};
void* g_missing_function_functions[2];
constinit LoadedLibrary g_missing_function(kMath, kMissingFunction, g_missing_function_functions);

constexpr const char* kOneFunction[] = {"cos"};
void* g_missing_library_functions[1];
constinit LoadedLibrary g_missing_library(kNoSuchLibrary, kOneFunction,
                                          g_missing_library_functions);

void* g_second_name_functions[1];
constinit LoadedLibrary g_second_name(kNoSuchLibraryThenMath, kOneFunction,
                                      g_second_name_functions);

// Every name fails: for a lacking function under the second, both reasons are kept in order.
void* g_no_name_functions[2];
constinit LoadedLibrary g_no_name(kNoSuchLibraryThenMath, kMissingFunction, g_no_name_functions);

TEST(LoadedLibrary, FirstUseOfManyThreadsLoadsItOnceWithEveryFunction) {
  ASSERT_FALSE(g_math.loaded());
  std::vector<std::thread> threads;
  std::vector<char> results(8, 0);
  for (char& result : results) {
    threads.emplace_back([&result] { result = load_library<g_math>(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (char result : results) EXPECT_TRUE(result);
  EXPECT_TRUE(g_math.loaded());
  EXPECT_TRUE(g_math.failure().empty());

  void* library = ::dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(g_math_functions[0], ::dlsym(library, "cos"));
  EXPECT_EQ(g_math_functions[1], ::dlsym(library, "sqrt"));
  ::dlclose(library);
  EXPECT_EQ(reinterpret_cast<double (*)(double)>(g_math_functions[1])(2.25), 1.5);
}

TEST(LoadedLibrary, TriesEachNameInTurn) {
  EXPECT_TRUE(load_library<g_second_name>());
  EXPECT_TRUE(g_second_name.failure().empty());
  void* library = ::dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(g_second_name_functions[0], ::dlsym(library, "cos"));
  ::dlclose(library);
}

TEST(LoadedLibrary, FailsForGoodWithTheReason) {
  struct Row {
    const char* name;
    LoadedLibrary& library;
    bool (*load)();
    void** functions;
    std::size_t count;
    const char* reason;
  };
  const Row rows[] = {
      {"a function the library lacks", g_missing_function, &load_library<g_missing_function>,
       g_missing_function_functions, 2, "undefined symbol: korvanthel_no_such_function"},
      {"a library that is not there", g_missing_library, &load_library<g_missing_library>,
       g_missing_library_functions, 1,
       "libkorvanthel-no-such-library.so.9: cannot open shared object file"},
      {"no name that serves", g_no_name, &load_library<g_no_name>, g_no_name_functions, 2,
       "libkorvanthel-no-such-library.so.9: cannot open shared object file: No such file or "
       "directory; "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.load());
    EXPECT_FALSE(row.library.loaded());
    EXPECT_NE(std::string(row.library.failure()).find(row.reason), std::string::npos)
        << row.library.failure();
    // None of its functions is handed out, not even those that were found.
    for (std::size_t i = 0; i < row.count; ++i) EXPECT_EQ(row.functions[i], nullptr);
    // Not tried again: the same answer.
    const std::string first(row.library.failure());
    EXPECT_FALSE(row.load());
    EXPECT_EQ(row.library.failure(), first);
  }
  // The second name's reason follows the first's.
  EXPECT_TRUE(std::string(g_no_name.failure())
                  .ends_with("libm.so.6: undefined symbol: korvanthel_no_such_function"))
      << g_no_name.failure();
}

}  // namespace
}  // namespace korvanthel
