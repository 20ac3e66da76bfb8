// SPDX-License-Identifier: LGPL-2.1-or-later
// Packing records into the C library's structures and the caller's scratch buffer.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <shadow.h>

#include <cstddef>
#include <string_view>

#include "records.h"

namespace korvanthel {

enum class PackResult {
  Complete,
  OutOfSpace,       // the caller may retry with a larger buffer
  Unrepresentable,  // a text holds a zero byte, which a C string cannot carry
};

// A cursor over the caller's buffer: bytes are taken from the front and never given back. The
// buffer must already be zeroed, since strings are copied without their terminator.
class CallerBuffer {
 public:
  CallerBuffer(char* start, std::size_t length) : position_(start), free_(length) {}

  // Copies text and returns its address in *out; on failure nothing is taken.
  PackResult write_string(std::string_view text, char** out);

  // Takes count bytes at the first address from the current position on that is a multiple of
  // alignment; the bytes skipped are used up too. nullptr when they don't fit.
  char* take(std::size_t count, std::size_t alignment);

 private:
  char* position_;
  std::size_t free_;
};

// Each stops at the first field that fails; fields set before it stay set in result.
PackResult pack(const PasswdView& entry, struct passwd* result, CallerBuffer& buffer);
PackResult pack(const PasswdEntry& entry, struct passwd* result, CallerBuffer& buffer);
PackResult pack(const GroupEntry& entry, struct group* result, CallerBuffer& buffer);
PackResult pack(const ShadowEntry& entry, struct spwd* result, CallerBuffer& buffer);

}  // namespace korvanthel
