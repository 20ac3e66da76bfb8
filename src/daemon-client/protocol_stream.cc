#include "daemon_client/protocol_stream.h"

#include <utility>

#include "daemon_client/protocol_decode.h"

namespace korvanthel::protocol_detail {

namespace {

// Into the sink when there is one, else onto the list.
template <class T, class Read>
bool add_to(const json::Value& element, Read read, ListSink<T>* sink, std::vector<T>& list,
            std::string& error) {
  auto item = read(element);
  if (!item.ok()) {
    error = std::move(item).error();
    return false;
  }
  if (sink != nullptr) {
    sink->add(std::move(item).value());
  } else {
    list.push_back(std::move(item).value());
  }
  return true;
}

}  // namespace

StreamedList::Of StreamedList::for_key(std::string_view key) {
  if (key == "NssAccounts") return Of::Users;
  if (key == "NssGroups") return Of::Groups;
  return Of::Nothing;
}

void StreamedList::add(const json::Value& element) {
  if (error) return;
  std::string failure;
  const bool added = of == Of::Users ? add_to(element, decode_user, user_sink, users, failure)
                                     : add_to(element, decode_group, group_sink, groups, failure);
  if (added) return;
  // The answer fails as a whole, so what was decoded before is of no more use.
  error = std::move(failure);
  std::vector<NssUser>().swap(users);
  std::vector<NssGroup>().swap(groups);
}

}  // namespace korvanthel::protocol_detail
