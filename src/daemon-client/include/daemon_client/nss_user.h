// SPDX-License-Identifier: LGPL-2.1-or-later
// A directory user as the daemon reports it, and the one description of its fields that every
// reader and writer of a user works from: the protocol's decoders (the record's members), the
// cache (its columns, statements and rows) and the compact user lists of enumeration. Adding a
// field is a member of BasicNssUser, a row of user_fields() below and a name in the binding that
// checks the two, and a case of the decoder's key switch (protocol_stream.cc). (The cache's table
// then gains a column, which a file made before does not have.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace korvanthel {

// The record in two shapes: NssUser owns its texts; UserView (cache/user_view.h) borrows them,
// for users held in compact lists.
template <class Text>
struct BasicNssUser {
  Text name;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  Text gecos;
  Text homedir;
  Text shell;
  friend bool operator==(const BasicNssUser&, const BasicNssUser&) = default;
};

using NssUser = BasicNssUser<std::string>;

// One field: its name (the member's name on the wire and the column's in the cache's table) and
// where the shape holds it, a text or an id (0 to 4294967295); exactly one of the two is set.
template <class Text>
struct UserField {
  using User = BasicNssUser<Text>;

  constexpr UserField(std::string_view field_name, Text User::*text_member)
      : name(field_name), text(text_member) {}
  constexpr UserField(std::string_view field_name, std::uint32_t User::*id_member)
      : name(field_name), id(id_member) {}

  std::string_view name;
  Text User::*text = nullptr;
  std::uint32_t User::*id = nullptr;
};

// The fields in the record's order, which is the order of the cache's columns too. The first is
// the key: the cache's primary key, which a row is found and replaced by.
template <class Text>
constexpr std::array<UserField<Text>, 6> user_fields() {
  using User = BasicNssUser<Text>;
  return {{
      {"name", &User::name},
      {"uid", &User::uid},
      {"gid", &User::gid},
      {"gecos", &User::gecos},
      {"homedir", &User::homedir},
      {"shell", &User::shell},
  }};
}

template <class Text = std::string>
inline constexpr auto kUserFields = user_fields<Text>();

inline constexpr std::size_t kUserFieldCount = kUserFields<>.size();

// Calls visit(field, index) for each field in order. The calls are laid out when compiling, each
// with its field a constant, so that what visit asks of the field (text or id, which member)
// costs nothing at run time: these serve the lists of users, hundreds of thousands long.
template <class Text = std::string, class Visit>
constexpr void for_each_user_field(Visit&& visit) {
  [&]<std::size_t... kIndex>(std::index_sequence<kIndex...>) {
    (visit(kUserFields<Text>[kIndex], kIndex), ...);
  }
  (std::make_index_sequence<kUserFieldCount>());
}

// The same while visit returns true: whether it did for every field.
template <class Text = std::string, class Visit>
constexpr bool all_user_fields(Visit&& visit) {
  return [&]<std::size_t... kIndex>(std::index_sequence<kIndex...>) {
    return (visit(kUserFields<Text>[kIndex], kIndex) && ...);
  }
  (std::make_index_sequence<kUserFieldCount>());
}

namespace user_fields_detail {

// Compiles only while BasicNssUser has exactly these members: one added or removed stops the
// build here until user_fields() and this binding follow it.
inline void bind_every_member(const NssUser& user) {
  [[maybe_unused]] const auto& [name, uid, gid, gecos, homedir, shell] = user;
}

constexpr bool names_distinct() {
  for (std::size_t i = 0; i < kUserFieldCount; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (kUserFields<>[i].name == kUserFields<>[j].name) return false;
    }
  }
  return true;
}

}  // namespace user_fields_detail

static_assert(kUserFieldCount == 6, "a row in user_fields() for each member bound above");
static_assert(user_fields_detail::names_distinct(), "each field has a name of its own");

// Copies every field from one shape into another (an NssUser into a UserView, or back).
template <class To, class From>
constexpr BasicNssUser<To> convert_user(const BasicNssUser<From>& from) {
  BasicNssUser<To> to;
  for_each_user_field<From>([&](const UserField<From>& source, std::size_t index) {
    const UserField<To>& target = kUserFields<To>[index];
    if (source.text != nullptr) {
      to.*target.text = To(from.*source.text);
    } else {
      to.*target.id = from.*source.id;
    }
  });
  return to;
}

}  // namespace korvanthel
