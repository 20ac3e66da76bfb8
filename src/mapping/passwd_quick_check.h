// SPDX-License-Identifier: LGPL-2.1-or-later
// The quick answer to "does the host's passwd file list this name", read every by-name lookup.
#pragma once

#include <optional>
#include <string_view>

namespace korvanthel {

// For the usual file, exactly what the full reader would answer: no double quote and no carriage
// return anywhere, valid UTF-8, every non-empty line with as many fields as the first and at least
// seven, and uid and gid of one to nine decimal digits. Such a file is read once, a block at a
// time, and true means some record's name equals name. Any other file gives nothing, and the full
// reader decides.
std::optional<bool> plain_passwd_file_lists(std::string_view contents, std::string_view name);

}  // namespace korvanthel
