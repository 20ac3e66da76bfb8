// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packing.h"

#include <cstdint>
#include <cstring>

namespace korvanthel {

namespace {

// Copies a record into the C library's struct, with its strings and pointer arrays placed in the
// caller's buffer. Each pack overload sends its texts through put, which has
// CallerBuffer::write_string copy them and sets the struct's pointer only on success. All of them
// share the one cursor, so the order of calls is the layout in memory. The first result other than
// Complete ends the packing and is returned as it is.
constexpr std::size_t kPointerSize = sizeof(char*);
static_assert(kPointerSize == 8, "member slots are 8 bytes wide");
constexpr std::size_t kPointerAlignment = alignof(char*);

// Writes one field, or reports why it cannot be written.
PackResult put(CallerBuffer& buffer, std::string_view text, char** field) {
  char* address = nullptr;
  PackResult written = buffer.write_string(text, &address);
  if (written == PackResult::Complete) *field = address;
  return written;
}

}  // namespace

PackResult CallerBuffer::write_string(std::string_view text, char** out) {
  // Tested before the space, so that a text no buffer could ever carry is not reported as
  // OutOfSpace, which invites a retry with a larger one.
  if (text.find('\0') != std::string_view::npos) return PackResult::Unrepresentable;
  if (text.size() >= free_) return PackResult::OutOfSpace;  // needs size + 1
  std::memcpy(position_, text.data(), text.size());
  *out = position_;
  // The extra byte is stepped over, not written: it is the zero already in the buffer that ends
  // the string.
  position_ += text.size() + 1;
  free_ -= text.size() + 1;
  return PackResult::Complete;
}

char* CallerBuffer::take(std::size_t count, std::size_t alignment) {
  const auto address = reinterpret_cast<std::uintptr_t>(position_);
  // The outer modulo turns a full step into none: with alignment 8, an address ending in 3 gives
  // 5, and one already aligned gives 8 % 8 = 0.
  const std::size_t padding = (alignment - address % alignment) % alignment;
  // Subtracting padding only after it is known to fit keeps free_ - padding from wrapping, and a
  // huge count can't overflow a sum.
  if (padding > free_ || count > free_ - padding) return nullptr;
  char* taken = position_ + padding;
  position_ = taken + count;
  free_ -= padding + count;
  return taken;
}

PackResult pack(const PasswdEntry& entry, struct passwd* result, CallerBuffer& buffer) {
  // The view borrows the strings of entry, which outlive this call; the packed result points into
  // buffer instead.
  return pack(view_of(entry), result, buffer);
}

PackResult pack(const PasswdView& entry, struct passwd* result, CallerBuffer& buffer) {
  if (auto r = put(buffer, entry.name, &result->pw_name); r != PackResult::Complete) return r;
  if (auto r = put(buffer, entry.passwd, &result->pw_passwd); r != PackResult::Complete) return r;
  result->pw_uid = entry.uid;
  result->pw_gid = entry.gid;
  if (auto r = put(buffer, entry.gecos, &result->pw_gecos); r != PackResult::Complete) return r;
  if (auto r = put(buffer, entry.dir, &result->pw_dir); r != PackResult::Complete) return r;
  return put(buffer, entry.shell, &result->pw_shell);
}

PackResult pack(const GroupEntry& entry, struct group* result, CallerBuffer& buffer) {
  if (auto r = put(buffer, entry.name, &result->gr_name); r != PackResult::Complete) return r;
  if (auto r = put(buffer, entry.passwd, &result->gr_passwd); r != PackResult::Complete) return r;
  result->gr_gid = entry.gid;

  // The array is read as a char** by C programs: it is aligned for that relative to its real
  // address, as the C library's own files module does, the padding counted as used space.
  const std::size_t count = entry.members.size();
  // Keeps (count + 1) * kPointerSize below from overflowing to a small size that take would grant.
  if (count >= SIZE_MAX / kPointerSize) return PackResult::OutOfSpace;
  // The slots, one more than the members for the closing null, come before the member texts: two
  // members take 24 bytes, then their strings follow.
  char* array = buffer.take((count + 1) * kPointerSize, kPointerAlignment);
  if (array == nullptr) return PackResult::OutOfSpace;
  char** slots = reinterpret_cast<char**>(array);
  for (std::size_t i = 0; i < count; ++i) {
    PackResult written = buffer.write_string(entry.members[i], &slots[i]);
    if (written != PackResult::Complete) return written;
  }
  slots[count] = nullptr;
  // Set last, so gr_mem never points at a list that was only partly filled.
  result->gr_mem = slots;
  return PackResult::Complete;
}

PackResult pack(const ShadowEntry& entry, struct spwd* result, CallerBuffer& buffer) {
  if (auto r = put(buffer, entry.name, &result->sp_namp); r != PackResult::Complete) return r;
  if (auto r = put(buffer, entry.passwd, &result->sp_pwdp); r != PackResult::Complete) return r;
  // The numbers need no buffer space, so once both texts are in nothing can fail.
  result->sp_lstchg = entry.last_change;
  result->sp_min = entry.min_days;
  result->sp_max = entry.max_days;
  result->sp_warn = entry.warn_days;
  result->sp_inact = entry.inactive_days;
  result->sp_expire = entry.expire_date;
  result->sp_flag = entry.flag;
  return PackResult::Complete;
}

}  // namespace korvanthel
