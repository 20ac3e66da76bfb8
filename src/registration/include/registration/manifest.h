// SPDX-License-Identifier: LGPL-2.1-or-later
// The native messaging host manifest of brelvane: the file a browser reads to find the host and
// to learn which extensions may start it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "registration/extension_ids.h"

namespace korvanthel::registration {

// One name for both families: lower case and dotted, which both accept.
inline constexpr std::string_view kHostName = "org.korvanthel.brelvane";
inline constexpr std::string_view kHostDescription =
    "Directory single sign-on for the browser through the identity broker";

// "org.korvanthel.brelvane.json": browsers look the host up by this file name.
std::string manifest_file_name();

// "chrome-extension://ID/", the form allowed_origins takes.
std::string chromium_origin(std::string_view id);

// The manifest text (pretty JSON and a final line feed); Chromium's lists allowed_origins,
// Firefox's allowed_extensions. The build writes the same text for the installed manifests.
std::string render_manifest(Family family, std::string_view host_path,
                            const std::vector<std::string>& ids);

// An existing manifest of this host, as far as it can be read.
struct Manifest {
  std::string host_path;             // "path"; empty when missing
  std::vector<std::string> allowed;  // extension ids, from either list
};

// The file is this host's manifest when it is a JSON object whose "name" is kHostName; the error
// says what it is instead.
Result<Manifest> read_manifest(std::string_view text);

}  // namespace korvanthel::registration
