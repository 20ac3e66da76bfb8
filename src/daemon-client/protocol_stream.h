// SPDX-License-Identifier: LGPL-2.1-or-later
// The user and group lists of the daemon's answers, decoded element by element while the text is
// read (see json::ElementSink), so that a long list is never held whole as a tree: each element is
// built from the reader's tokens straight into its NssUser or NssGroup.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "daemon_client/protocol.h"

namespace korvanthel::protocol_detail {

struct StreamedList;

// Builds one record per element from the tokens. While every member so far is a field given
// once with a value of its type, the values go straight into the record; the first member that
// is not (a duplicate, a container, a value of another type) turns what was read into captures,
// which keep only the members that name a field and, of a container, its kind (and, for the
// members list of a group, its strings): all that the record rules look at. An element that does
// not end well-formed is rebuilt as a small tree of its captures and judged by the tree decoder,
// so every message is the tree's own.
class RecordBuilder final : public json::ValueEvents {
 public:
  static constexpr std::size_t kGroupFieldCount = 3;  // name, gid, members

  explicit RecordBuilder(StreamedList& list) : list_(list) {}

  void begin_array() override;
  void begin_object() override;
  void key(std::string_view key) override;
  void end() override;
  void string(std::string_view text) override;
  void number(const json::Number& number) override;
  void literal(const json::Value& value) override;

 private:
  struct Capture {
    int field = -1;
    json::Kind kind = json::Kind::Null;
    std::string text;
    json::Number number;
    bool boolean = false;
    std::vector<std::string> items;       // the strings of a list, up to the first non-string
    std::optional<json::Value> bad_item;  // that first element that is not a string
  };

  bool users() const;
  std::string& user_text(int field);  // a text field of the user
  std::uint32_t& user_id(int field);  // an id field of the user
  void begin_element(bool is_object);
  bool fast_scalar(json::Kind kind, std::string_view text, const json::Number* number);
  void to_captures();
  Capture& capture(json::Kind kind);
  void scalar(json::Kind kind, std::string_view text, const json::Number* number, bool boolean);
  void bad_item(json::Value placeholder);
  void element_done();
  json::Value as_tree() const;

  StreamedList& list_;
  int depth_ = 0;           // containers open inside the element
  bool is_object_ = false;  // the element is an object
  int field_ = -1;          // the field named by the key just read (-1: none)
  bool in_items_ = false;   // inside the value of the field last read, a list

  // The direct path.
  bool regular_ = false;
  unsigned seen_ = 0;  // fields read, one bit each (so at most 32 of them)
  int order_[std::max(kUserFieldCount, kGroupFieldCount)] = {};  // ... and in which order
  int ordered_ = 0;
  NssUser user_;
  NssGroup group_;

  // The captures of an element that left the direct path.
  std::vector<Capture> captures_;
  std::size_t used_ = 0;
};

struct StreamedList {
  enum class Of { Nothing, Users, Groups };

  Of of = Of::Nothing;
  std::vector<NssUser> users;
  std::vector<NssGroup> groups;
  std::optional<std::string> error;  // the first element that failed; later ones are not read
  UserSink* user_sink = nullptr;     // takes the users instead of `users`
  GroupSink* group_sink = nullptr;   // takes the groups instead of `groups`
  RecordBuilder builder{*this};

  StreamedList() = default;
  StreamedList(const StreamedList&) = delete;
  StreamedList& operator=(const StreamedList&) = delete;

  // The list variant whose elements are taken as they come, by its key.
  static Of for_key(std::string_view key);
  // One element read whole as a tree.
  void add(const json::Value& element);
  void add(NssUser user);
  void add(NssGroup group);
  void failed(std::string message);
};

}  // namespace korvanthel::protocol_detail
