// SPDX-License-Identifier: LGPL-2.1-or-later
// Running out of memory has one outcome wherever it happens: std::bad_alloc travels up to the
// entry-point guard, which answers UNAVAIL with ENOMEM. No layer below turns it into a failed
// exchange, a "not found" or a cached answer.
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "daemon_client/protocol.h"
#include "lookups.h"
#include "nss_layout.h"
#include "status.h"
#include "support/standin_daemon.h"

namespace {

// While set (non-zero), any allocation larger than this many bytes fails, in this test program
// only: the stand-in daemon is another process.
std::size_t g_fail_above = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (g_fail_above != 0 && size > g_fail_above) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// Every form that frees with std::free allocates with std::malloc, the nothrow one too (newer
// GoogleTest uses it): left to the sanitizer's own, it would not pair with the deletes here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_fail_above != 0 && size > g_fail_above) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace korvanthel {
namespace {

constexpr std::size_t kLimit = 256 * 1024;

class AllocationsFailAbove {
 public:
  explicit AllocationsFailAbove(std::size_t bytes) { g_fail_above = bytes; }
  ~AllocationsFailAbove() { g_fail_above = 0; }
};

// A user whose gecos alone needs more than the limit to be read.
std::string alice_with_gecos(std::size_t size) {
  return R"({"name":"alice@example.com","uid":1000,"gid":1000,"gecos":")" + std::string(size, 'g') +
         R"(","homedir":"/home/alice","shell":"/bin/bash"})";
}

TEST(OutOfMemory, TheResponseDecoderLetsItThrough) {
  const std::string answer = R"({"NssAccount":)" + alice_with_gecos(4 * kLimit) + "}";
  AllocationsFailAbove limit(kLimit);
  EXPECT_THROW((void)decode_response(answer), std::bad_alloc);
}

TEST(OutOfMemory, ALookupEndsAtTheGuardAsUnavailWithEnomem) {
  testing::StandinDaemon daemon(R"({"users":[)" + alice_with_gecos(4 * kLimit) + "]}");
  testing::NssLayout layout(daemon.socket_path());
  // A cached answer must not stand in for one that could not be read.
  layout.cache({"alice@example.com", 1000, 1000, "Alice (cached)", "/home/cached", "/bin/sh"});
  int err = 0;
  nss_status status;
  {
    AllocationsFailAbove limit(kLimit);
    status = guarded(&err, [&] {
      (void)lookup_user_by_name("alice", layout.paths());
      return NSS_STATUS_SUCCESS;
    });
  }
  EXPECT_EQ(status, NSS_STATUS_UNAVAIL);
  EXPECT_EQ(err, ENOMEM);
  // The same lookup with memory to spare gets the daemon's record.
  auto found = lookup_user_by_name("alice", layout.paths());
  ASSERT_EQ(found.outcome, Outcome::Success);
  EXPECT_EQ(found.record->gecos.size(), 4 * kLimit);
}

}  // namespace
}  // namespace korvanthel
