// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "status.h"

namespace korvanthel {
namespace {

// Marks pointer fields so that a test sees which ones packing set.
char* const kUnset = reinterpret_cast<char*>(0x1);
// Differs from the 0 that successful packing writes, so a check can tell "set to 0" from "not
// touched".
constexpr int kErrnoSentinel = 9999;

// A buffer of exactly length bytes that starts offset bytes past a 16-byte boundary, so that
// where the member array lands is known; one byte past its end is outside the allocation.
class PlacedBuffer {
 public:
  // data_ is computed from base_, so base_ has to stay declared before it: members are initialized
  // in the order of their declaration.
  PlacedBuffer(std::size_t length, std::size_t offset)
      : base_(static_cast<char*>(::operator new (offset + length, std::align_val_t{16}))),
        data_(base_ + offset) {}
  // Memory from the aligned operator new must go back through the aligned delete, and with base_,
  // the address that was allocated, not data_.
  ~PlacedBuffer() { ::operator delete (base_, std::align_val_t{16}); }
  PlacedBuffer(const PlacedBuffer&) = delete;
  PlacedBuffer& operator=(const PlacedBuffer&) = delete;
  char* data() const { return data_; }

 private:
  char* base_;
  char* data_;
};

// Takes 38 bytes packed, each string with its zero byte: 6 + 2 + 8 + 12 + 10. The strings end at
// offsets 6, 8, 16, 28 and 38, which the tests below use as their limits.
PasswdEntry alice() { return {"alice", "x", 1000, 100, "Alice A", "/home/alice", "/bin/bash"}; }
// Takes 37 bytes in an aligned buffer: 8 for the name and password, 24 for two member pointers and
// the null slot, then 2 and 3 for the members.
GroupEntry staff() { return {"staff", "x", 50, {"a", "bc"}}; }

// The string pointers are marks to compare with and must not be read through. The ids are 7, which
// differs from those in alice(), so a test can see whether they were written.
struct passwd unset_passwd() {
  struct passwd p {};
  p.pw_name = p.pw_passwd = p.pw_gecos = p.pw_dir = p.pw_shell = kUnset;
  p.pw_uid = p.pw_gid = 7;
  return p;
}

struct group unset_group() {
  struct group g {};
  g.gr_name = g.gr_passwd = kUnset;
  g.gr_mem = reinterpret_cast<char**>(kUnset);
  g.gr_gid = 7;
  return g;
}

TEST(GroupPacking, LaysOutTheMemberArrayAfterThePasswordAtAPointerBoundary) {
  // 37 bytes for the record and 16 to spare, so that the start can be moved up to a 16-byte
  // boundary.
  std::vector<char> storage(37 + 16, 'Z');
  // The outer remainder turns a step of 16 into 0 when the storage is already aligned. An address
  // that is 8 past a boundary moves up by 8.
  char* base = storage.data() + (16 - reinterpret_cast<std::uintptr_t>(storage.data()) % 16) % 16;
  struct group g = unset_group();
  int err = kErrnoSentinel;
  ASSERT_EQ(translate_and_pack(LookupResult<GroupEntry>::success(staff()), &g, base, 37, &err),
            NSS_STATUS_SUCCESS);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(g.gr_name, base);
  EXPECT_EQ(g.gr_passwd, base + 6);
  EXPECT_EQ(g.gr_gid, 50u);
  // "staff" and "x" end at offset 8, already a pointer boundary: no padding.
  EXPECT_EQ(reinterpret_cast<const char*>(g.gr_mem), base + 8);
  // The array's three 8-byte slots run from offset 8 to 32, and the member texts follow directly.
  EXPECT_EQ(g.gr_mem[0], base + 32);
  EXPECT_EQ(g.gr_mem[1], base + 34);
  EXPECT_EQ(g.gr_mem[2], nullptr);
  // The length is given because the text holds zero bytes, at which a plain literal would end.
  EXPECT_EQ(std::string(base, 8), std::string("staff\0x\0", 8));
  EXPECT_EQ(std::string(base + 32, 5), std::string("a\0bc\0", 5));
}

// The array is aligned relative to its real address, so the space a group needs depends on
// where the caller's buffer starts. gr_mem is read here as a C program reads it (this test is
// built with an alignment check).
TEST(GroupPacking, MemberArrayIsAlignedWhereverTheBufferStarts) {
  struct Row {
    const char* name;
    GroupEntry entry;
    std::size_t offset;  // of the buffer past a 16-byte boundary
    // Offset of the array from the start of the buffer, not from the boundary. For staff in a
    // buffer one past it, the strings end 9 bytes past the boundary and the array starts at 16,
    // which is offset 15; 24 bytes of slots and 5 of members make 44.
    std::size_t array_at;
    std::size_t needed;
  };
  const Row rows[] = {
      {"four letters, no members, aligned buffer: one byte of padding",
       {"dev1", "x", 9, {}},
       0,
       8,
       16},
      {"four letters, no members, buffer one past: none", {"dev1", "x", 9, {}}, 1, 7, 15},
      {"four letters and a member, buffer at 8", {"dev1", "x", 9, {"m"}}, 8, 8, 26},
      {"staff and two members, aligned buffer", staff(), 0, 8, 37},
      {"staff and two members, buffer one past: seven bytes of padding", staff(), 1, 15, 44},
      {"staff and two members, buffer three past", staff(), 3, 13, 42},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Spare room at the end must not change where the array lands.
    for (std::size_t length : {row.needed, row.needed + 9}) {
      PlacedBuffer buffer(length, row.offset);
      struct group g = unset_group();
      int err = kErrnoSentinel;
      ASSERT_EQ(translate_and_pack(LookupResult<GroupEntry>::success(row.entry), &g, buffer.data(),
                                   length, &err),
                NSS_STATUS_SUCCESS);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(g.gr_mem) % alignof(char*), 0u);
      EXPECT_EQ(reinterpret_cast<char*>(g.gr_mem), buffer.data() + row.array_at);
      std::vector<std::string> members;
      for (char** member = g.gr_mem; *member != nullptr; ++member) members.emplace_back(*member);
      EXPECT_EQ(members, row.entry.members);
    }
    // One byte less has to fail for the same offset, which shows that the padding is counted
    // exactly.
    PlacedBuffer short_buffer(row.needed - 1, row.offset);
    struct group g = unset_group();
    int err = kErrnoSentinel;
    EXPECT_EQ(translate_and_pack(LookupResult<GroupEntry>::success(row.entry), &g,
                                 short_buffer.data(), row.needed - 1, &err),
              NSS_STATUS_TRYAGAIN);
    EXPECT_EQ(err, ERANGE);
    EXPECT_EQ(g.gr_mem, reinterpret_cast<char**>(kUnset));
  }
}

// Every record fits a buffer of exactly the bytes it needs and no smaller one.
TEST(Packing, ExactSizeFitsAndOneByteLessDoesNot) {
  struct Row {
    const char* name;
    std::size_t needed;
    // A plain function pointer, which lambdas without captures convert to, lets rows for different
    // record types share one table.
    nss_status (*run)(char* buffer, std::size_t length, int* err);
  };
  // The bare passwd record takes 6 + 2 bytes and one zero byte for each of its three empty
  // strings, 11 in all. The group without members takes 8 bytes of strings and 8 for the null
  // slot. The group sizes hold for a buffer that starts at a pointer boundary.
  static const Row rows[] = {
      {"passwd", 38,
       [](char* b, std::size_t n, int* e) {
         struct passwd p {};
         return translate_and_pack(LookupResult<PasswdEntry>::success(alice()), &p, b, n, e);
       }},
      {"passwd with empty gecos, dir and shell", 11,
       [](char* b, std::size_t n, int* e) {
         struct passwd p {};
         PasswdEntry bare{"alice", "x", 1, 1, "", "", ""};
         return translate_and_pack(LookupResult<PasswdEntry>::success(bare), &p, b, n, e);
       }},
      {"group with two members", 37,
       [](char* b, std::size_t n, int* e) {
         struct group g {};
         return translate_and_pack(LookupResult<GroupEntry>::success(staff()), &g, b, n, e);
       }},
      {"group without members still needs the null slot", 16,
       [](char* b, std::size_t n, int* e) {
         struct group g {};
         GroupEntry empty{"wheel", "x", 10, {}};
         return translate_and_pack(LookupResult<GroupEntry>::success(empty), &g, b, n, e);
       }},
      {"shadow", 8,
       [](char* b, std::size_t n, int* e) {
         struct spwd s {};
         return translate_and_pack(LookupResult<ShadowEntry>::success(ShadowEntry{"alice"}), &s, b,
                                   n, e);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (std::size_t length : {row.needed, row.needed + 5}) {
      std::vector<char> buffer(length);
      int err = kErrnoSentinel;
      EXPECT_EQ(row.run(buffer.data(), length, &err), NSS_STATUS_SUCCESS) << length;
      EXPECT_EQ(err, 0);
    }
    // A length of 0 must give the same answer as a buffer that is one byte short: TRYAGAIN with
    // ERANGE, on which the C library's callers retry with a larger buffer.
    for (std::size_t length : {row.needed - 1, std::size_t{0}}) {
      std::vector<char> buffer(length + 1);  // never empty, so data() is a real address
      int err = kErrnoSentinel;
      EXPECT_EQ(row.run(buffer.data(), length, &err), NSS_STATUS_TRYAGAIN) << length;
      EXPECT_EQ(err, ERANGE);
    }
  }
}

// Fields packed before the one that did not fit stay set; later ones are not touched.
TEST(PasswdPacking, RunningOutOfSpaceKeepsEarlierFields) {
  struct Row {
    std::size_t length;
    int fields_set;  // strings in packing order: name, passwd, gecos, dir, shell
  };
  // The lengths lie on both sides of the points where alice's strings end. With 15 bytes the
  // gecos, which ends at 16, is one byte short, so two fields are set; with 16 there are three.
  static const Row rows[] = {{0, 0},  {5, 0},  {6, 1},  {7, 1},  {8, 2},
                             {15, 2}, {16, 3}, {27, 3}, {28, 4}, {37, 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    std::vector<char> buffer(row.length + 1);
    struct passwd p = unset_passwd();
    int err = kErrnoSentinel;
    ASSERT_EQ(translate_and_pack(LookupResult<PasswdEntry>::success(alice()), &p, buffer.data(),
                                 row.length, &err),
              NSS_STATUS_TRYAGAIN);
    EXPECT_EQ(err, ERANGE);
    // Listed in packing order, so that an index below fields_set means a field that was packed
    // before space ran out.
    char* const* strings[] = {&p.pw_name, &p.pw_passwd, &p.pw_gecos, &p.pw_dir, &p.pw_shell};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(*strings[i] != kUnset, i < row.fields_set) << i;
    // The ids are written after the password and before the gecos, so they appear as soon as two
    // strings have fitted.
    EXPECT_EQ(p.pw_uid, row.fields_set >= 2 ? 1000u : 7u);
    // Without this check the comparison would read through the kUnset mark when the name did not
    // fit.
    if (row.fields_set >= 1) {
      EXPECT_STREQ(p.pw_name, "alice");
    }
  }
}

TEST(GroupPacking, RunningOutOfSpaceInTheMembersLeavesTheArrayUnset) {
  // 8 bytes of strings and 24 of slots fit; the second member does not.
  std::vector<char> buffer(35);
  struct group g = unset_group();
  int err = kErrnoSentinel;
  EXPECT_EQ(translate_and_pack(LookupResult<GroupEntry>::success(staff()), &g, buffer.data(),
                               buffer.size(), &err),
            NSS_STATUS_TRYAGAIN);
  EXPECT_EQ(err, ERANGE);
  EXPECT_STREQ(g.gr_name, "staff");
  EXPECT_STREQ(g.gr_passwd, "x");
  EXPECT_EQ(g.gr_gid, 50u);
  // gr_mem is set only once all members are in place, so a caller never gets a half-filled array,
  // although the name, password and gid are already there.
  EXPECT_EQ(g.gr_mem, reinterpret_cast<char**>(kUnset));
}

// A C string would end at the zero byte and give a different, shorter text. A larger buffer can't
// help, so the answer is UNAVAIL with ENOENT and not a request to retry. The zero byte is looked
// for before the space is checked: the rows with lengths 0 and 9 have too little room as well, yet
// get the same answer.
TEST(Packing, ZeroByteInsideATextIsAFailureOtherThanSpace) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    PasswdEntry entry;
    std::size_t length;
    int fields_set;
  };
  // The s suffix keeps the bytes after the zero; a plain literal turned into a string would stop
  // there.
  const Row rows[] = {
      {"in the name", {"al\0ce"s, "x", 1, 1, "", "/", "/bin/sh"}, 256, 0},
      {"in the name, no space at all", {"al\0ce"s, "x", 1, 1, "", "/", "/bin/sh"}, 0, 0},
      {"in the gecos", {"alice", "x", 1, 1, "A\0B"s, "/", "/bin/sh"}, 256, 2},
      {"in the gecos, which would not fit either", {"alice", "x", 1, 1, "A\0B"s, "/", "/"}, 9, 2},
      {"in the shell", {"alice", "x", 1, 1, "", "/", "/bin/sh\0"s}, 256, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<char> buffer(row.length + 1);
    struct passwd p = unset_passwd();
    int err = kErrnoSentinel;
    EXPECT_EQ(translate_and_pack(LookupResult<PasswdEntry>::success(row.entry), &p, buffer.data(),
                                 row.length, &err),
              NSS_STATUS_UNAVAIL);
    EXPECT_EQ(err, ENOENT);
    char* const* strings[] = {&p.pw_name, &p.pw_passwd, &p.pw_gecos, &p.pw_dir, &p.pw_shell};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(*strings[i] != kUnset, i < row.fields_set) << i;
  }
}

TEST(GroupPacking, ZeroByteInAMemberCopiesNothingOfIt) {
  using namespace std::string_literals;
  // Filled with a visible letter, so that the zeros found at the end must come from the call.
  std::vector<char> buffer(128, 'Z');
  struct group g = unset_group();
  int err = kErrnoSentinel;
  GroupEntry bad{"staff", "x", 5, {"a", "b\0c"s}};
  EXPECT_EQ(translate_and_pack(LookupResult<GroupEntry>::success(bad), &g, buffer.data(),
                               buffer.size(), &err),
            NSS_STATUS_UNAVAIL);
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(g.gr_mem, reinterpret_cast<char**>(kUnset));
  // The second member would have started at offset 34.
  EXPECT_TRUE(std::all_of(buffer.begin() + 34, buffer.end(), [](char c) { return c == 0; }));
}

TEST(Translation, OnlySuccessTouchesTheCallersMemory) {
  struct Row {
    Outcome outcome;
    nss_status status;
  };
  // Each outcome maps to the status of the same name.
  static const Row rows[] = {{Outcome::TryAgain, NSS_STATUS_TRYAGAIN},
                             {Outcome::Unavail, NSS_STATUS_UNAVAIL},
                             {Outcome::NotFound, NSS_STATUS_NOTFOUND},
                             {Outcome::Return, NSS_STATUS_RETURN}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.outcome));
    std::vector<char> buffer(64, 'Z');
    struct passwd p = unset_passwd();
    int err = kErrnoSentinel;
    LookupResult<PasswdEntry> found{row.outcome, std::nullopt};
    EXPECT_EQ(translate_and_pack(found, &p, buffer.data(), buffer.size(), &err), row.status);
    // Other outcomes leave errno alone as well, unlike success, which sets it to 0.
    EXPECT_EQ(err, kErrnoSentinel);
    EXPECT_EQ(p.pw_name, kUnset);
    // The buffer is not cleared either; clearing is part of packing a record that was found.
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(64, 'Z'));
  }
}

TEST(Translation, SuccessClearsTheWholeBufferBeforePacking) {
  std::vector<char> buffer(4096, 'Z');
  struct spwd s {};
  int err = kErrnoSentinel;
  // In shadow entries -1 stands for a field without a value, so it has to come through unchanged
  // and not turn into 0.
  ShadowEntry entry{"bob", "x", -1, 0, 99999, 7, -1, -1, 0};
  ASSERT_EQ(translate_and_pack(LookupResult<ShadowEntry>::success(entry), &s, buffer.data(),
                               buffer.size(), &err),
            NSS_STATUS_SUCCESS);
  EXPECT_EQ(std::string(buffer.data(), 6), std::string("bob\0x\0", 6));
  // Only the three letters of "bob" and the "x" are not zero, so any "Z" left in the 4096 bytes
  // would lower the count.
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '\0'), 4096 - 4);
  EXPECT_EQ(s.sp_lstchg, -1);
  EXPECT_EQ(s.sp_max, 99999);
  EXPECT_EQ(s.sp_warn, 7);
  EXPECT_EQ(s.sp_expire, -1);
  EXPECT_EQ(s.sp_flag, 0u);
}

}  // namespace
}  // namespace korvanthel
