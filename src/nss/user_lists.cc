// SPDX-License-Identifier: LGPL-2.1-or-later
#include "user_lists.h"

#include <cstring>
#include <new>

namespace korvanthel {
namespace {

// Lengths are written seven bits a byte, so that the usual short field costs one byte.
constexpr std::size_t kMaxLengthBytes = 10;

// Low bits go first, and the high bit of a byte says that another follows. 300 is 2 * 128 + 44, so
// it becomes 0xAC (44 with the high bit set) and 0x02. A length of 0 still takes one byte.
char* put_length(char* at, std::size_t length) {
  while (length >= 0x80) {
    *at++ = static_cast<char>((length & 0x7F) | 0x80);
    length >>= 7;
  }
  *at++ = static_cast<char>(length);
  return at;
}

// Undoes put_length: 0xAC 0x02 gives 44 | 2 << 7 = 300. It stops only at a byte below 0x80 and
// knows no end, so at must point to a length that put_length wrote.
const char* get_length(const char* at, std::size_t& length) {
  length = 0;
  for (unsigned shift = 0;; shift += 7) {
    // Where char is signed, 0xAC would be negative and pass the test below as the last byte.
    const auto byte = static_cast<unsigned char>(*at++);
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return at;
  }
}

// Copied bytewise because an id follows lengths of varying size and may lie at any address. The
// byte order is the machine's own, which suits records that stay in memory.
char* put_id(char* at, std::uint32_t id) {
  std::memcpy(at, &id, sizeof id);
  return at + sizeof id;
}

const char* get_id(const char* at, std::uint32_t& id) {
  std::memcpy(&id, at, sizeof id);
  return at + sizeof id;
}

std::size_t add_sizes(std::size_t a, std::size_t b) {
  // Unsigned addition wraps on overflow, which shows as a sum smaller than either part.
  if (a + b < a) throw std::bad_alloc();
  return a + b;
}

// A user record, as the fields are described (daemon_client/nss_user.h): the lengths of the
// texts, the ids, then the texts back to back.
constexpr const auto& kFields = kUserFields<std::string_view>;

// Evaluated at compile time, since parse_user needs the count as an array size.
constexpr std::size_t text_field_count() {
  std::size_t count = 0;
  for (const auto& field : kFields) count += field.text != nullptr ? 1 : 0;
  return count;
}
constexpr std::size_t kTextFields = text_field_count();
constexpr std::size_t kIdFields = kUserFieldCount - kTextFields;

using Field = UserField<std::string_view>;

// An upper bound, not the exact size: each length is counted at its longest, 10 bytes. append
// returns the surplus to the arena.
std::size_t user_record_size(const UserView& user) {
  std::size_t size = kTextFields * kMaxLengthBytes + kIdFields * sizeof(std::uint32_t);
  for_each_user_field<std::string_view>([&](const Field& field, std::size_t) {
    if (field.text != nullptr) size = add_sizes(size, (user.*field.text).size());
  });
  return size;
}

// The three passes visit the fields in the same order, and parse_user repeats them; changing one
// side alone would misread every record.
char* write_user(char* at, const UserView& user) {
  for_each_user_field<std::string_view>([&](const Field& field, std::size_t) {
    if (field.text != nullptr) at = put_length(at, (user.*field.text).size());
  });
  for_each_user_field<std::string_view>([&](const Field& field, std::size_t) {
    if (field.id != nullptr) at = put_id(at, user.*field.id);
  });
  for_each_user_field<std::string_view>([&](const Field& field, std::size_t) {
    if (field.text == nullptr) return;
    const std::string_view text = user.*field.text;
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
  });
  return at;
}

// Copies no text: the views set in user point into the record and last only as long as its memory.
// The address returned is the end of the record, where the next one in the block starts.
const char* parse_user(const char* at, UserView& user) {
  std::size_t lengths[kTextFields];
  for (std::size_t& length : lengths) at = get_length(at, length);
  for_each_user_field<std::string_view>([&](const Field& field, std::size_t) {
    if (field.id != nullptr) at = get_id(at, user.*field.id);
  });
  const std::size_t* length = lengths;
  for_each_user_field<std::string_view>([&](const Field& field, std::size_t) {
    if (field.text == nullptr) return;
    user.*field.text = std::string_view(at, *length);
    // length advances only for text fields, so it stays in step with the order in which the
    // lengths were written.
    at += *length++;
  });
  return at;
}

// Writes a record of at most reserve bytes and gives back what it did not use. Only the last
// allocation of an arena can shrink, which is the one just made.
template <class Write>
const char* append(BlockArena& arena, std::size_t reserve, Write write) {
  char* start = arena.allocate(reserve);
  char* end = write(start);
  // write must stay within reserve, or this subtraction would wrap, and must not allocate from the
  // same arena, or this would no longer be the last allocation.
  arena.give_back(reserve - static_cast<std::size_t>(end - start));
  return start;
}

}  // namespace

void ReceivedUsers::add(const UserView& user) {
  append(arena_, user_record_size(user), [&](char* at) { return write_user(at, user); });
  // Counted only after the record is written, so an exception from append leaves the count as it
  // was.
  ++count_;
}

void ReceivedUsers::clear() {
  // Ends the life of every view handed out by an earlier visit.
  arena_.release();
  count_ = 0;
}

// Lets the templates in the header reach parse_user, which is local to this file.
const char* ReceivedUsers::read_user(const char* at, UserView& user) {
  return parse_user(at, user);
}

void PasswdList::push_back(const UserView& user) {
  starts_.reserve(starts_.size() + 1);  // so that a failure below adds nothing
  starts_.push_back(
      append(arena_, user_record_size(user), [&](char* at) { return write_user(at, user); }));
}

// Decodes the record on each call. The texts returned are views into the arena, except the
// constant "x", and index is not checked.
PasswdView PasswdList::operator[](std::size_t index) const {
  UserView user;
  parse_user(starts_[index], user);
  return {user.name, "x", user.uid, user.gid, user.gecos, user.homedir, user.shell};
}

void ShadowList::push_back(std::string_view name) {
  // Room for the address is made first, so a failure here or in append leaves the list without a
  // half-added entry.
  starts_.reserve(starts_.size() + 1);
  // For "alice" 10 + 5 = 15 bytes are reserved, 6 are written and 9 go back.
  starts_.push_back(append(arena_, add_sizes(kMaxLengthBytes, name.size()), [&](char* at) {
    at = put_length(at, name.size());
    if (!name.empty()) std::memcpy(at, name.data(), name.size());
    return at + name.size();
  }));
}

ShadowEntry ShadowList::operator[](std::size_t index) const {
  std::size_t length = 0;
  const char* at = get_length(starts_[index], length);
  // The other fields keep the defaults of ShadowEntry; only the name is stored.
  ShadowEntry entry;
  // The stored name has no terminator, so its length must be passed along.
  entry.name.assign(at, length);
  return entry;
}

}  // namespace korvanthel
