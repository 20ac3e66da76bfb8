// SPDX-License-Identifier: LGPL-2.1-or-later
// The module's exported functions. Each converts its arguments, runs one lookup, and turns the
// result into an nss_status, *errnop and the caller's record; nothing is kept from the caller's
// memory, and no exception ever reaches the C library.
#include "base/utf8.h"
#include "nss/entry_points.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "config/paths.h"
#include "daemon_client/client_sync.h"
#include "enumeration_cursor.h"
#include "enumeration_cursors.h"
#include "lookups.h"
#include "records.h"
#include "status.h"

using namespace korvanthel;

namespace {

// The name up to its zero byte, when those bytes are UTF-8.
std::optional<std::string_view> name_argument(const char* name) {
  if (name == nullptr) return std::nullopt;
  // The view borrows the caller's bytes without copying them, so it must not be used once the
  // exported function has returned.
  std::string_view text(name, std::strlen(name));
  if (!utf8::is_valid(text)) return std::nullopt;
  return text;
}

// A null buffer passes only with a length of zero: null with 0 is accepted, null with 1024 is
// refused. errnop is tested too because the packing step is handed it.
bool outputs_usable(const void* result, const char* buffer, std::size_t buflen, const int* errnop) {
  return result != nullptr && errnop != nullptr && (buffer != nullptr || buflen == 0);
}

// The name is judged before the outputs, so a null or non-UTF-8 name gives NOTFOUND even when
// result or buffer is unusable. The lookup runs only after both checks have passed.
template <class Lookup, class CRecord>
nss_status by_name(const char* name, CRecord* result, char* buffer, std::size_t buflen, int* errnop,
                   Lookup&& lookup) {
  // errnop has not been checked yet at this point and may be null; guarded is given a null one by
  // set_call and end_call as well.
  return guarded(errnop, [&] {
    std::optional<std::string_view> text = name_argument(name);
    if (!text) return NSS_STATUS_NOTFOUND;
    if (!outputs_usable(result, buffer, buflen, errnop)) return NSS_STATUS_UNAVAIL;
    return translate_and_pack(lookup(*text), result, buffer, buflen, errnop);
  });
}

template <class Lookup, class CRecord>
nss_status by_id(std::uint32_t id, CRecord* result, char* buffer, std::size_t buflen, int* errnop,
                 Lookup&& lookup) {
  return guarded(errnop, [&] {
    if (!outputs_usable(result, buffer, buflen, errnop)) return NSS_STATUS_UNAVAIL;
    return translate_and_pack(lookup(id), result, buffer, buflen, errnop);
  });
}

// The cursor comes as a function and is called inside the guard, so an exception from obtaining it
// stops there too. Record and List are deduced from that function's return type, which lets one
// template serve users, groups and shadow entries.
template <class Record, class List, class Fetch>
nss_status set_call(EnumerationCursor<Record, List>& (*cursor)(), Fetch&& fetch) {
  return guarded(nullptr, [&] {
    // The fetch asks this flag first and then reads the fixed paths; settling both before the
    // cursor lock is taken keeps their once-only guards from ever being entered with that lock
    // held.
    (void)is_daemon_service_process();
    (void)SystemPaths::system();
    return run_set_call(cursor(), fetch);
  });
}

template <class Record, class List, class CRecord>
nss_status get_call(EnumerationCursor<Record, List>& (*cursor)(), CRecord* result, char* buffer,
                    std::size_t buflen, int* errnop) {
  return guarded(errnop, [&] {
    // Unusable outputs end the call before the cursor is asked for, so such a call leaves the
    // enumeration where it was.
    if (!outputs_usable(result, buffer, buflen, errnop)) return NSS_STATUS_UNAVAIL;
    return run_get_call(cursor(), result, buffer, buflen, errnop);
  });
}

template <class Record, class List>
nss_status end_call(EnumerationCursor<Record, List>& (*cursor)()) {
  // Dropping the list cannot fail; the guard keeps the boundary's rule all the same.
  guarded(nullptr, [&] { return run_end_call(cursor()); });
  // The status from the guard is discarded, so the caller gets success whatever run_end_call
  // returned.
  return NSS_STATUS_SUCCESS;
}

}  // namespace

nss_status _nss_korvanthel_getpwnam_r(const char* name, struct passwd* result, char* buffer,
                                      size_t buflen, int* errnop) {
  // The lambda supplies the default SystemPaths argument of lookup_user_by_name; a bare function
  // pointer would demand both arguments and not fit by_name's one-argument call.
  return by_name(name, result, buffer, buflen, errnop,
                 [](std::string_view n) { return lookup_user_by_name(n); });
}

nss_status _nss_korvanthel_getpwuid_r(uid_t uid, struct passwd* result, char* buffer, size_t buflen,
                                      int* errnop) {
  return by_id(uid, result, buffer, buflen, errnop,
               [](std::uint32_t id) { return lookup_user_by_uid(id); });
}

nss_status _nss_korvanthel_setpwent() {
  // The set, get and end functions of one database must name the same cursor function: it is all
  // that links the list fetched here to the entries handed out later.
  return set_call(&user_cursor, [] { return fetch_user_list(); });
}

nss_status _nss_korvanthel_getpwent_r(struct passwd* result, char* buffer, size_t buflen,
                                      int* errnop) {
  return get_call(&user_cursor, result, buffer, buflen, errnop);
}

nss_status _nss_korvanthel_endpwent() { return end_call(&user_cursor); }

nss_status _nss_korvanthel_getgrnam_r(const char* name, struct group* result, char* buffer,
                                      size_t buflen, int* errnop) {
  return by_name(name, result, buffer, buflen, errnop,
                 [](std::string_view n) { return lookup_group_by_name(n); });
}

nss_status _nss_korvanthel_getgrgid_r(gid_t gid, struct group* result, char* buffer, size_t buflen,
                                      int* errnop) {
  return by_id(gid, result, buffer, buflen, errnop,
               [](std::uint32_t id) { return lookup_group_by_gid(id); });
}

nss_status _nss_korvanthel_setgrent() {
  return set_call(&group_cursor, [] { return fetch_group_list(); });
}

nss_status _nss_korvanthel_getgrent_r(struct group* result, char* buffer, size_t buflen,
                                      int* errnop) {
  return get_call(&group_cursor, result, buffer, buflen, errnop);
}

nss_status _nss_korvanthel_endgrent() { return end_call(&group_cursor); }

nss_status _nss_korvanthel_getspnam_r(const char* name, struct spwd* result, char* buffer,
                                      size_t buflen, int* errnop) {
  return by_name(name, result, buffer, buflen, errnop,
                 [](std::string_view n) { return lookup_shadow_by_name(n); });
}

nss_status _nss_korvanthel_setspent() {
  return set_call(&shadow_cursor, [] { return fetch_shadow_list(); });
}

nss_status _nss_korvanthel_getspent_r(struct spwd* result, char* buffer, size_t buflen,
                                      int* errnop) {
  return get_call(&shadow_cursor, result, buffer, buflen, errnop);
}

nss_status _nss_korvanthel_endspent() { return end_call(&shadow_cursor); }

nss_status _nss_korvanthel_initgroups_dyn(const char* user, gid_t group, long* start, long* size,
                                          gid_t** groupsp, long limit, int* errnop) {
  if (user == nullptr || start == nullptr || size == nullptr || groupsp == nullptr ||
      errnop == nullptr) {
    return NSS_STATUS_UNAVAIL;
  }
  return guarded(errnop, [&] {
    std::optional<std::string_view> name = name_argument(user);
    if (!name) {
      *errnop = EINVAL;
      return NSS_STATUS_UNAVAIL;
    }
    return static_cast<nss_status>(
        lookup_supplementary_groups(*name, group, start, size, groupsp, limit, errnop));
  });
}
