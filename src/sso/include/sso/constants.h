// SPDX-License-Identifier: LGPL-2.1-or-later
// Fixed values of brelvane's conversation with the broker and the browser. The two origins are
// build settings (LOGIN_ORIGIN, GRAPH_ORIGIN in the CMake cache).
#pragma once

#include <cstdint>

#ifndef KORVANTHEL_LOGIN_ORIGIN
#error "KORVANTHEL_LOGIN_ORIGIN must be defined by the build"
#endif
#ifndef KORVANTHEL_GRAPH_ORIGIN
#error "KORVANTHEL_GRAPH_ORIGIN must be defined by the build"
#endif

namespace korvanthel::sso {

inline constexpr const char* PROTOCOL_VERSION = "0.0";
inline constexpr const char* CLIENT_ID = "e3a118b1-9572-7b68-c9fc-b76b513c6c45";
inline constexpr const char* REPORTED_MSAL_VERSION = "5.0.0";
inline constexpr std::uint64_t AUTHORIZATION_TYPE = 8;

inline constexpr const char* LOGIN_ORIGIN = KORVANTHEL_LOGIN_ORIGIN;
inline constexpr const char* GRAPH_ORIGIN = KORVANTHEL_GRAPH_ORIGIN;
inline constexpr const char* DEFAULT_SSO_URL = KORVANTHEL_LOGIN_ORIGIN "/";
inline constexpr const char* AUTHORITY_URL = KORVANTHEL_LOGIN_ORIGIN "/common";
inline constexpr const char* NATIVE_CLIENT_REDIRECT_URI =
    KORVANTHEL_LOGIN_ORIGIN "/common/oauth2/nativeclient";
inline constexpr const char* DEFAULT_SCOPE = KORVANTHEL_GRAPH_ORIGIN "/.default";

// The command-line parser's identity.
inline constexpr const char* COMMAND_NAME = "sso";
inline constexpr const char* COMMAND_VERSION = "5.0.0";
inline constexpr const char* COMMAND_DESCRIPTION = "Entra ID SSO via Korvanthel Identity Broker";

}  // namespace korvanthel::sso
