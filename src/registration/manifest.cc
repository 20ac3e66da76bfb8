// SPDX-License-Identifier: LGPL-2.1-or-later
#include "registration/manifest.h"

#include "base/json.h"

namespace korvanthel::registration {

// Renders the JSON manifest by which a browser finds a native messaging host and the extensions
// that may start it, and reads such a file back. render_manifest puts bare ids into the form the
// browser family expects, and read_manifest undoes that, so callers deal in bare ids both ways.
// The name member decides whose file it is: the reader refuses any other host's before it looks at
// the rest.
std::string manifest_file_name() { return std::string(kHostName) + ".json"; }

std::string chromium_origin(std::string_view id) {
  return "chrome-extension://" + std::string(id) + "/";
}

// The same input has to give the same bytes: check_write and write_one compare this text with the
// file to tell an unchanged manifest.
std::string render_manifest(Family family, std::string_view host_path,
                            const std::vector<std::string>& ids) {
  json::Array allowed;
  for (const std::string& id : ids)
    allowed.emplace_back(family == Family::Chromium ? chromium_origin(id) : id);
  json::Object manifest;
  manifest.insert("name", kHostName);
  manifest.insert("description", kHostDescription);
  manifest.insert("path", host_path);
  manifest.insert("type", "stdio");
  manifest.insert(family == Family::Chromium ? "allowed_origins" : "allowed_extensions",
                  std::move(allowed));
  return json::write_pretty(manifest) + "\n";
}

Result<Manifest> read_manifest(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(std::string("not JSON (") + parsed.error().to_string() + ")");
  const json::Value& value = *parsed;
  if (!value.is_object()) return fail(std::string("not a JSON object"));
  const json::Value& name = value["name"];
  if (!name.is_string() || name.as_string() != kHostName)
    return fail(std::string("the manifest of another host"));

  // From here on a missing or mistyped member is no error: it leaves the path empty or adds no id.
  Manifest manifest;
  if (value["path"].is_string()) manifest.host_path = value["path"].as_string();
  static constexpr std::string_view kPrefix = "chrome-extension://";
  if (value["allowed_origins"].is_array())
    for (const json::Value& origin : value["allowed_origins"].as_array()) {
      if (!origin.is_string()) continue;
      std::string_view id = origin.as_string();
      if (id.substr(0, kPrefix.size()) == kPrefix) id.remove_prefix(kPrefix.size());
      if (!id.empty() && id.back() == '/') id.remove_suffix(1);
      manifest.allowed.emplace_back(id);
    }
  if (value["allowed_extensions"].is_array())
    for (const json::Value& id : value["allowed_extensions"].as_array())
      if (id.is_string()) manifest.allowed.emplace_back(id.as_string());
  return manifest;
}

}  // namespace korvanthel::registration
