// SPDX-License-Identifier: LGPL-2.1-or-later
// The built module, loaded the way the C library loads it, answering the calls that are settled
// at the boundary before any lookup runs (so nothing of the host's configuration is read).
#include <dlfcn.h>
#include <grp.h>
#include <nss.h>
#include <pwd.h>
#include <shadow.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Opens the built shared object with dlopen and calls its functions by symbol name, so the
// exported names and their calling convention are tested along with the answers. The suite loads
// the module once and shares the handle; each test turns a name into a typed pointer through entry
// and checks it before calling. Memory handed to a call is filled with known values first, and the
// tests then compare both the returned status and that memory. The initgroups test does the same
// with its own local variables.
constexpr const char* kModule = KORVANTHEL_BUILD_DIR "/src/nss/libnss_korvanthel.so.2";
constexpr int kErrnoSentinel = 9999;

// Record pointers are passed as void*: the calling convention is the same.
using GetByName = nss_status(const char*, void*, char*, size_t, int*);
using GetNext = nss_status(void*, char*, size_t, int*);
using NoArguments = nss_status();
using InitgroupsDyn = nss_status(const char*, gid_t, long*, long*, gid_t**, long, int*);

class EntryPoints : public ::testing::Test {
 protected:
  // Runs once, before the first test. The variable is removed before dlopen, so code that runs at
  // load time does not see it either. RTLD_NOW makes an unresolved symbol fail the load here
  // instead of during some later call.
  static void SetUpTestSuite() {
    ::unsetenv("SYSTEMD_ACTIVATION_UNIT");
    // Kept loaded for the whole run, as the C library keeps its modules.
    handle_ = ::dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
  }

  // A failed load fails every test before its body runs. dlerror gives a message only once, so the
  // first failing test is the one that shows the cause.
  void SetUp() override { ASSERT_NE(handle_, nullptr) << ::dlerror(); }

  // Function must match the real signature, since the cast cannot check it. A missing symbol is
  // recorded as a failure but null is still returned, so callers need their own ASSERT before the
  // call.
  template <class Function>
  static Function* entry(const std::string& name) {
    void* address = ::dlsym(handle_, ("_nss_korvanthel_" + name).c_str());
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<Function*>(address);
  }

  static inline void* handle_ = nullptr;
};

// What a call may have written: the record, the buffer and errno, all filled with sentinels.
struct CallerMemory {
  // Raw bytes large enough for the bigger of the two records, so one type serves the passwd, group
  // and shadow calls and can be compared byte by byte.
  unsigned char record[sizeof(struct passwd) > sizeof(struct spwd) ? sizeof(struct passwd)
                                                                   : sizeof(struct spwd)];
  std::vector<char> buffer = std::vector<char>(512, 'Z');
  int err = kErrnoSentinel;

  CallerMemory() { std::memset(record, 0xAB, sizeof record); }
  // The fill values are not zero, so a call that merely clears the record or the buffer is noticed
  // as well. The size and letter here must match the initial value of buffer.
  bool untouched() const {
    for (unsigned char byte : record) {
      if (byte != 0xAB) return false;
    }
    return err == kErrnoSentinel && buffer == std::vector<char>(512, 'Z');
  }
};

TEST_F(EntryPoints, NamesThatAreNotUtf8AreNotFoundAndTouchNothing) {
  static const char* const names[] = {
      "\xff",              // never a UTF-8 byte
      "caf\xc3",           // truncated sequence
      "\xc0\xaf",          // overlong slash
      "\xed\xa0\x80",      // surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "alice\x80",         // stray continuation byte
  };
  for (const char* function : {"getpwnam_r", "getgrnam_r", "getspnam_r"}) {
    auto* call = entry<GetByName>(function);
    ASSERT_NE(call, nullptr);
    for (const char* name : names) {
      SCOPED_TRACE(std::string(function) + " " + testing::PrintToString(std::string(name)));
      // Made anew for each call, so a write is blamed on the name and function in the trace.
      CallerMemory memory;
      EXPECT_EQ(call(name, memory.record, memory.buffer.data(), memory.buffer.size(), &memory.err),
                NSS_STATUS_NOTFOUND);
      EXPECT_TRUE(memory.untouched());
    }
  }
}

// Null output pointers are refused before any lookup runs.
TEST_F(EntryPoints, UnusableOutputsAreRefusedUntouched) {
  auto* getpwnam = entry<GetByName>("getpwnam_r");
  auto* getgrent = entry<GetNext>("getgrent_r");
  ASSERT_TRUE(getpwnam && getgrent);
  // Shared by all four calls: the single check at the end fails if any of them wrote something.
  CallerMemory memory;
  char* buffer = memory.buffer.data();
  EXPECT_EQ(getpwnam("alice", nullptr, buffer, 512, &memory.err), NSS_STATUS_UNAVAIL);
  EXPECT_EQ(getpwnam("alice", memory.record, buffer, 512, nullptr), NSS_STATUS_UNAVAIL);
  EXPECT_EQ(getpwnam("alice", memory.record, nullptr, 512, &memory.err), NSS_STATUS_UNAVAIL);
  EXPECT_EQ(getgrent(memory.record, buffer, 512, nullptr), NSS_STATUS_UNAVAIL);
  EXPECT_TRUE(memory.untouched());
}

TEST_F(EntryPoints, EnumerationWithoutASetIsUnavailableAndEndAlwaysSucceeds) {
  for (const char* kind : {"pw", "gr", "sp"}) {
    SCOPED_TRACE(kind);
    auto* get = entry<GetNext>(std::string("get") + kind + "ent_r");
    auto* end = entry<NoArguments>(std::string("end") + kind + "ent");
    ASSERT_TRUE(get && end);
    // No set function is called first. The second round shows that end, even called twice in a
    // row, does not make a later get succeed.
    for (int round = 0; round < 2; ++round) {
      CallerMemory memory;
      EXPECT_EQ(get(memory.record, memory.buffer.data(), memory.buffer.size(), &memory.err),
                NSS_STATUS_UNAVAIL);
      EXPECT_TRUE(memory.untouched());
      EXPECT_EQ(end(), NSS_STATUS_SUCCESS);
      EXPECT_EQ(end(), NSS_STATUS_SUCCESS);
    }
  }
}

TEST_F(EntryPoints, InitgroupsRefusesMissingArgumentsAndNamesThatAreNotUtf8) {
  auto* initgroups = entry<InitgroupsDyn>("initgroups_dyn");
  ASSERT_NE(initgroups, nullptr);
  // Picks the one pointer argument a row passes as null; kNone passes them all, leaving the bad
  // user name as the only reason to refuse.
  enum Missing { kNone, kUser, kStart, kSize, kGroups, kErrno };
  struct Row {
    const char* name;
    Missing missing;
    const char* user;
    // Only the row with the bad name expects EINVAL. The rows with a null argument expect err to
    // keep its sentinel, even when the errno pointer itself was given.
    int err_after;
  };
  static const Row rows[] = {
      {"no user", kUser, "alice", kErrnoSentinel},
      {"no start", kStart, "alice", kErrnoSentinel},
      {"no size", kSize, "alice", kErrnoSentinel},
      {"no array pointer", kGroups, "alice", kErrnoSentinel},
      {"no errno", kErrno, "alice", kErrnoSentinel},
      {"user not UTF-8", kNone, "al\xffice", EINVAL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Two of the four slots are in use, as start and size say, so an added group would go to
    // storage[2], which must still be 0 afterwards.
    gid_t storage[4] = {10, 20, 0, 0};
    gid_t* groups = storage;
    long start = 2;
    long size = 4;
    int err = kErrnoSentinel;
    EXPECT_EQ(
        initgroups(row.missing == kUser ? nullptr : row.user, 5,
                   row.missing == kStart ? nullptr : &start, row.missing == kSize ? nullptr : &size,
                   row.missing == kGroups ? nullptr : &groups, 0,
                   row.missing == kErrno ? nullptr : &err),
        NSS_STATUS_UNAVAIL);
    EXPECT_EQ(err, row.err_after);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(size, 4);
    // A module may replace the caller's array with a larger one, so the pointer itself is compared
    // as well as the contents.
    EXPECT_EQ(groups, storage);
    EXPECT_EQ(storage[2], 0u);
  }
}

}  // namespace
