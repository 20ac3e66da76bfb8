// SPDX-License-Identifier: LGPL-2.1-or-later
// Interactive mode: one broker operation from the command line, printed as pretty JSON.
#pragma once

#include "base/result.h"
#include "sso/args.h"
#include "sso/error.h"

namespace korvanthel::sso {

Status<SsoError> run_interactive(Args args);

}  // namespace korvanthel::sso
