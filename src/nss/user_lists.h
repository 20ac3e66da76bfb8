// SPDX-License-Identifier: LGPL-2.1-or-later
// The lists of users behind an enumeration, held compactly: the user list and the shadow list can
// run to hundreds of thousands of records, several strings each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "block_arena.h"
#include "cache/user_view.h"
#include "daemon_client/protocol.h"
#include "records.h"

namespace korvanthel {

// The users of an answer (or of the cache) as they came, in order, until they are stored and
// turned into entries. Read in order only.
class ReceivedUsers {
 public:
  void add(const UserView& user);
  std::size_t size() const { return count_; }
  void clear();

  // Calls visit(const UserView&) for each user in order while it returns true.
  template <class Visit>
  void for_each(Visit visit) const {
    for (std::size_t b = 0; b < arena_.block_count(); ++b) {
      if (!for_each_in(arena_.block_data(b), arena_.block_used(b), visit)) return;
    }
  }

  // As for_each, visiting every user, but each block is released as soon as its users have been
  // visited; the list is empty afterwards.
  template <class Visit>
  void drain(Visit visit) {
    auto every = [&](const UserView& user) {
      visit(user);
      return true;
    };
    for (std::size_t b = 0; b < arena_.block_count(); ++b) {
      for_each_in(arena_.block_data(b), arena_.block_used(b), every);
      arena_.release_block(b);
    }
    clear();
  }

 private:
  template <class Visit>
  static bool for_each_in(const char* at, std::size_t used, Visit& visit) {
    const char* end = at + used;
    while (at < end) {
      UserView user;
      at = read_user(at, user);
      if (!visit(user)) return false;
    }
    return true;
  }
  static const char* read_user(const char* at, UserView& user);

  BlockArena arena_;
  std::size_t count_ = 0;
};

// The entries of a user enumeration, by position.
class PasswdList {
 public:
  void reserve(std::size_t count) { starts_.reserve(count); }
  // user.name is the name to show, already mapped.
  void push_back(const UserView& user);
  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  PasswdView operator[](std::size_t index) const;

 private:
  BlockArena arena_;
  std::vector<const char*> starts_;
};

// The entries of a shadow enumeration: only the name varies, the ageing fields are constants.
class ShadowList {
 public:
  void reserve(std::size_t count) { starts_.reserve(count); }
  void push_back(std::string_view name);
  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  ShadowEntry operator[](std::size_t index) const;

 private:
  BlockArena arena_;
  std::vector<const char*> starts_;
};

}  // namespace korvanthel
