// SPDX-License-Identifier: LGPL-2.1-or-later
// The one place where lookup outcomes and packing results become nss_status values and errno.
#pragma once

#include <nss.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "packing.h"
#include "records.h"

namespace korvanthel {

static_assert(static_cast<int>(Outcome::TryAgain) == NSS_STATUS_TRYAGAIN);
static_assert(static_cast<int>(Outcome::Unavail) == NSS_STATUS_UNAVAIL);
static_assert(static_cast<int>(Outcome::NotFound) == NSS_STATUS_NOTFOUND);
static_assert(static_cast<int>(Outcome::Success) == NSS_STATUS_SUCCESS);
static_assert(static_cast<int>(Outcome::Return) == NSS_STATUS_RETURN);

inline nss_status status_of(Outcome outcome) { return static_cast<nss_status>(outcome); }

// Stores the errno that goes with a packing result and returns its status.
inline nss_status status_of(PackResult packed, int* errnop) {
  switch (packed) {
    case PackResult::Complete: *errnop = 0; return NSS_STATUS_SUCCESS;
    case PackResult::OutOfSpace: *errnop = ERANGE; return NSS_STATUS_TRYAGAIN;
    case PackResult::Unrepresentable: break;
  }
  *errnop = ENOENT;
  return NSS_STATUS_UNAVAIL;
}

// Translates a lookup's outcome for a get call: anything but Success is returned with the
// caller's memory untouched; Success clears the whole buffer and packs record into it.
template <class Record, class CRecord>
nss_status translate_and_pack(Outcome outcome, const Record* record, CRecord* result, char* buffer,
                              std::size_t buflen, int* errnop) {
  if (outcome != Outcome::Success) return status_of(outcome);
  if (record == nullptr) return NSS_STATUS_UNAVAIL;  // a Success without a record is a fault
  if (buflen > 0) std::memset(buffer, 0, buflen);
  CallerBuffer scratch(buffer, buflen);
  return status_of(pack(*record, result, scratch), errnop);
}

template <class Record, class CRecord>
nss_status translate_and_pack(const LookupResult<Record>& found, CRecord* result, char* buffer,
                              std::size_t buflen, int* errnop) {
  return translate_and_pack(found.outcome, found.record ? &*found.record : nullptr, result, buffer,
                            buflen, errnop);
}

// Runs an entry point's body so that no exception reaches the C library: an allocation failure
// becomes UNAVAIL with ENOMEM (when errno can be stored), any other one UNAVAIL alone.
template <class Body>
nss_status guarded(int* errnop, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    if (errnop != nullptr) *errnop = ENOMEM;
  } catch (...) {
  }
  return NSS_STATUS_UNAVAIL;
}

}  // namespace korvanthel
