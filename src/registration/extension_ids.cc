// SPDX-License-Identifier: LGPL-2.1-or-later
#include "registration/extension_ids.h"

#include <algorithm>

#include "registration/quote.h"

namespace korvanthel::registration {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// {8-4-4-4-12 hexadecimal digits}
bool is_braced_uuid(std::string_view id) {
  static constexpr std::string_view kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (id.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (kShape[i] == 'x' ? !is_hex(id[i]) : id[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view family_name(Family family) {
  return family == Family::Chromium ? "Chromium" : "Firefox";
}

bool is_chromium_extension_id(std::string_view id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

bool is_firefox_addon_id(std::string_view id) {
  if (is_braced_uuid(id)) return true;
  std::size_t at = id.find('@');
  if (at == std::string_view::npos) return false;
  std::string_view name = id.substr(0, at), domain = id.substr(at + 1);
  return !domain.empty() && std::all_of(name.begin(), name.end(), is_id_char) &&
         std::all_of(domain.begin(), domain.end(), is_id_char);
}

std::optional<Family> extension_id_family(std::string_view id) {
  if (is_chromium_extension_id(id)) return Family::Chromium;
  if (is_firefox_addon_id(id)) return Family::Firefox;
  return std::nullopt;
}

Result<ExtensionIds> sort_extension_ids(const std::vector<std::string>& ids) {
  ExtensionIds sorted;
  for (const std::string& id : ids) {
    std::optional<Family> family = extension_id_family(id);
    if (!family)
      return fail("malformed extension id " + quote(id) +
                  ": a Chromium id is 32 letters a to p, a Firefox add-on id is like "
                  "name@example.org or a UUID in braces");
    auto& list = *family == Family::Chromium ? sorted.chromium : sorted.firefox;
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
  }
  return sorted;
}

std::vector<std::string> split_id_list(std::string_view list) {
  std::vector<std::string> ids;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view id = list.substr(0, comma);
    if (!id.empty()) ids.emplace_back(id);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return ids;
}

}  // namespace korvanthel::registration
