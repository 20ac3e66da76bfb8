// SPDX-License-Identifier: LGPL-2.1-or-later
// The state of one enumeration (users, groups or shadow entries) and the set, get and end calls
// that drive it.
#pragma once

#include <nss.h>

#include <cassert>
#include <cstddef>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "records.h"
#include "status.h"
#include "user_lists.h"

namespace korvanthel {

struct TakenEntry {
  Outcome outcome = Outcome::Unavail;
  std::size_t index = 0;  // of the entry in the cursor's list, on Success
};

// A list fetched by a set call and the position of the next entry. Every operation takes the
// held lock as proof, so that one entry-point call keeps the lock from start to finish. List is a
// random-access list whose elements pack as a Record does (the records themselves, or views).
template <class Record, class List = std::vector<Record>>
class EnumerationCursor {
 public:
  using Lock = std::unique_lock<std::mutex>;

  constexpr EnumerationCursor() = default;
  EnumerationCursor(const EnumerationCursor&) = delete;
  EnumerationCursor& operator=(const EnumerationCursor&) = delete;

  [[nodiscard]] Lock lock() { return Lock(mutex_); }

  // Replaces the list and starts again from its first entry.
  void set(const Lock& held, List entries) {
    check(held);
    entries_ = std::move(entries);
    index_ = 0;
  }

  // Unavail without a list, NotFound past its end; the index moves on in every case.
  TakenEntry next(const Lock& held) {
    check(held);
    TakenEntry taken;
    if (!entries_) {
      taken.outcome = Outcome::Unavail;
    } else if (index_ < entries_->size()) {
      taken = {Outcome::Success, index_};
    } else {
      taken.outcome = Outcome::NotFound;
    }
    ++index_;
    return taken;
  }

  // The entry a next call took, while the lock is still held.
  decltype(auto) entry(const Lock& held, const TakenEntry& taken) const {
    check(held);
    return (*entries_)[taken.index];
  }

  // Undoes one next, so that the same entry is handed out again.
  void step_back(const Lock& held) {
    check(held);
    if (index_ > 0) --index_;
  }

  void end(const Lock& held) {
    check(held);
    entries_.reset();
    index_ = 0;
  }

  std::size_t index(const Lock& held) const {
    check(held);
    return index_;
  }

  // In the child of a fork, which starts as a new process does: with no list and the lock free.
  // A list no call was using is dropped; one whose call was cut off by the fork may be
  // half-changed, so it is abandoned with its lock rather than destroyed.
  void reset_after_fork() {
    if (mutex_.try_lock()) {
      entries_.reset();
      index_ = 0;
      mutex_.unlock();
      return;
    }
    new (&mutex_) std::mutex();
    new (&entries_) std::optional<List>();
    index_ = 0;
  }

 private:
  void check([[maybe_unused]] const Lock& held) const {
    assert(held.owns_lock() && held.mutex() == &mutex_);
  }

  mutable std::mutex mutex_;
  std::optional<List> entries_;
  std::size_t index_ = 0;
};

extern template class EnumerationCursor<GroupEntry>;
extern template class EnumerationCursor<PasswdEntry, PasswdList>;
extern template class EnumerationCursor<ShadowEntry, ShadowList>;

// A set call: runs fetch under the lock and keeps the new list only when it succeeded.
template <class Record, class List, class Fetch>
nss_status run_set_call(EnumerationCursor<Record, List>& cursor, Fetch&& fetch) {
  auto held = cursor.lock();
  LookupResult<List> fetched = std::forward<Fetch>(fetch)();
  if (fetched.outcome != Outcome::Success) return status_of(fetched.outcome);
  if (!fetched.record) return NSS_STATUS_UNAVAIL;  // a Success without a list is a fault
  cursor.set(held, std::move(*fetched.record));
  return NSS_STATUS_SUCCESS;
}

// A get call: hands out the next entry, and keeps it for the next call when the caller's buffer
// was too small.
template <class Record, class List, class CRecord>
nss_status run_get_call(EnumerationCursor<Record, List>& cursor, CRecord* result, char* buffer,
                        std::size_t buflen, int* errnop) {
  auto held = cursor.lock();
  TakenEntry taken = cursor.next(held);
  if (taken.outcome != Outcome::Success) return status_of(taken.outcome);
  const auto& entry = cursor.entry(held, taken);  // a view lives as long as this reference
  nss_status status = translate_and_pack(taken.outcome, &entry, result, buffer, buflen, errnop);
  if (status == NSS_STATUS_TRYAGAIN) cursor.step_back(held);
  return status;
}

template <class Record, class List>
nss_status run_end_call(EnumerationCursor<Record, List>& cursor) {
  auto held = cursor.lock();
  cursor.end(held);
  return NSS_STATUS_SUCCESS;
}

}  // namespace korvanthel
