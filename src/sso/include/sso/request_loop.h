// SPDX-License-Identifier: LGPL-2.1-or-later
// Native messaging mode: the browser extension's requests answered one at a time.
#pragma once

#include "sso/error.h"

namespace korvanthel::sso {

// Announces "online", then answers frames until reading, a broker call or writing fails; the
// normal end is the browser closing standard input. Returns only with that error.
SsoError run_as_native_messaging();

}  // namespace korvanthel::sso
