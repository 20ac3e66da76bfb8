// SPDX-License-Identifier: LGPL-2.1-or-later
// The fifteen functions the module exports, which the C library finds by name. korvanthel-check
// calls them as the C library would.
#pragma once

#include <grp.h>
#include <nss.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/types.h>

#include <cstddef>
#include <type_traits>

// Keeps a symbol visible even in a build that hides symbols by default; the C library finds these
// functions at run time, so a hidden one would count as not provided.
#define KORVANTHEL_NSS_EXPORT __attribute__((visibility("default")))

extern "C" {

// The definitions in implementation.cc repeat neither the attribute nor the C linkage: they take
// both from these declarations, so that file has to include this header first. glibc forms the
// symbol from the service name between _nss_ and the function name, so renaming either part breaks
// the lookup.
KORVANTHEL_NSS_EXPORT nss_status _nss_korvanthel_getpwnam_r(const char* name, struct passwd* result,
                                                            char* buffer, size_t buflen,
                                                            int* errnop);
KORVANTHEL_NSS_EXPORT nss_status _nss_korvanthel_getpwuid_r(uid_t uid, struct passwd* result,
                                                            char* buffer, size_t buflen,
                                                            int* errnop);
// None of the set and end functions is covered by the assertions below, so a changed signature
// among them does not stop the build there.
KORVANTHEL_NSS_EXPORT nss_status _nss_korvanthel_setpwent();
KORVANTHEL_NSS_EXPORT nss_status _nss_korvanthel_getpwent_r(struct passwd* result, char* buffer,
                                                            size_t buflen, int* errnop);
KORVANTHEL_NSS_EXPORT nss_status _nss_korvanthel_endpwent();

KORVANTHEL_NSS_EXPORT nss_status _nss_korvanthel_getgrnam_r(const char* name, struct group* result,
                                                            char* buffer, size_t buflen,
                                                            int* errnop);
KORVANTHEL_NSS_EXPORT nss_status _nss_korvanthel_getgrgid_r(gid_t gid, struct group* result,
                                                            char* buffer, size_t buflen,
                                                            int* errnop);
KORVANTHEL_NSS_EXPORT nss_status _nss_korvanthel_setgrent();
KORVANTHEL_NSS_EXPORT nss_status _nss_korvanthel_getgrent_r(struct group* result, char* buffer,
                                                            size_t buflen, int* errnop);
KORVANTHEL_NSS_EXPORT nss_status _nss_korvanthel_endgrent();

// Shadow entries are looked up by name or enumerated; there is no function by id for them.
KORVANTHEL_NSS_EXPORT nss_status _nss_korvanthel_getspnam_r(const char* name, struct spwd* result,
                                                            char* buffer, size_t buflen,
                                                            int* errnop);
KORVANTHEL_NSS_EXPORT nss_status _nss_korvanthel_setspent();
KORVANTHEL_NSS_EXPORT nss_status _nss_korvanthel_getspent_r(struct spwd* result, char* buffer,
                                                            size_t buflen, int* errnop);
KORVANTHEL_NSS_EXPORT nss_status _nss_korvanthel_endspent();

// start, size and groupsp are pointers because the callee updates the caller's growing gid array:
// the number in use, the capacity and the block itself, which may move when it is enlarged.
KORVANTHEL_NSS_EXPORT nss_status _nss_korvanthel_initgroups_dyn(const char* user, gid_t group,
                                                                long* start, long* size,
                                                                gid_t** groupsp, long limit,
                                                                int* errnop);

}  // extern "C"

// The by-name, by-id, getter and initgroups signatures must stay those the C library calls.
static_assert(std::is_same_v<decltype(&_nss_korvanthel_getpwnam_r), nss_getpwnam_r*>);
// nss.h declares these names as function types, hence the added asterisk to compare with the
// address of a function. Changing buflen to int, say, fails the build here instead of corrupting a
// call at run time.
static_assert(std::is_same_v<decltype(&_nss_korvanthel_getpwuid_r), nss_getpwuid_r*>);
static_assert(std::is_same_v<decltype(&_nss_korvanthel_getpwent_r), nss_getpwent_r*>);
static_assert(std::is_same_v<decltype(&_nss_korvanthel_getgrnam_r), nss_getgrnam_r*>);
static_assert(std::is_same_v<decltype(&_nss_korvanthel_getgrgid_r), nss_getgrgid_r*>);
static_assert(std::is_same_v<decltype(&_nss_korvanthel_getgrent_r), nss_getgrent_r*>);
static_assert(std::is_same_v<decltype(&_nss_korvanthel_getspnam_r), nss_getspnam_r*>);
static_assert(std::is_same_v<decltype(&_nss_korvanthel_getspent_r), nss_getspent_r*>);
static_assert(std::is_same_v<decltype(&_nss_korvanthel_initgroups_dyn), nss_initgroups_dyn*>);
