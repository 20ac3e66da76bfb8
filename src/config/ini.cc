// SPDX-License-Identifier: LGPL-2.1-or-later
// The INI syntax of korvanthel.conf: one pass over the lines, no multi-line values, no escapes.
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "config/config.h"

namespace korvanthel {
namespace {

// Turns the text of one file into a map of sections, line by line, and stops at the first syntax
// error. The parser remembers the section opened by the latest header, and each key goes into that
// section. When the caller passes an IniLines, the same steps also record where headers and keys
// stand.
constexpr std::string_view kDefaultSection = "default";

// Cuts an inline comment: everything from the first ';' or '#' on, wherever it stands.
std::string_view cut_comment(std::string_view line) {
  std::size_t comment = line.find_first_of(";#");
  if (comment == std::string_view::npos) return line;
  // Trimmed again, since the cut can leave blanks: "a = #x" becomes "a =".
  return unicode::trim(line.substr(0, comment));
}

class IniParser {
 public:
  explicit IniParser(IniLines* lines) : lines_(lines) {}

  Result<IniDocument> run(std::string_view text) {
    std::size_t line_number = 0;
    while (true) {
      ++line_number;
      std::size_t newline = text.find('\n');
      std::string_view line = text.substr(0, newline);
      if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      if (auto error = parse_line(line, line_number); !error.empty()) {
        if (lines_ != nullptr) lines_->error_line = line_number;
        return fail(std::move(error));
      }
      if (newline == std::string_view::npos) break;
      text.remove_prefix(newline + 1);
    }
    return std::move(document_);
  }

 private:
  // Returns the syntax message, or nothing.
  std::string parse_line(std::string_view line, std::size_t line_number) {
    line = unicode::trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') return {};
    // The first character is no comment sign, so the line is still non-empty when front() is read.
    // The cut comes before the bracket search, so "[a#b]" fails for lack of a closing bracket.
    line = cut_comment(line);
    if (line.front() == '[') return parse_header(line, line_number);
    return parse_key(line, line_number);
  }

  std::string parse_header(std::string_view line, std::size_t line_number) {
    // The last bracket counts: "[a]b]" names the section "a]b", and text after it is ignored.
    std::size_t close = line.rfind(']');
    if (close == std::string_view::npos) {
      return "line " + std::to_string(line_number) +
             ": Found opening bracket for section name but no closing bracket";
    }
    std::string name = unicode::to_lower(unicode::trim(line.substr(1, close - 1)));
    // A repeated header reopens the section already stored, and later keys join the earlier ones.
    section_ = &document_[name];
    if (lines_ != nullptr) {
      lines_->headers.push_back({name, line_number});
      section_name_ = std::move(name);
    }
    return {};
  }

  std::string parse_key(std::string_view line, std::size_t line_number) {
    // The first delimiter of either kind splits the line, so "a = b:c" gives key "a" and value
    // "b:c".
    std::size_t delimiter = line.find_first_of("=:");
    std::optional<std::string> value;
    std::string_view key = line;
    if (delimiter != std::string_view::npos) {
      key = unicode::trim(line.substr(0, delimiter));
      if (key.empty()) {
        return "line " + std::to_string(line_number) + ":" + std::to_string(delimiter) +
               ": Key cannot be empty";
      }
      // "key=" stores an empty string, while a bare "key" stays without a value.
      value = std::string(unicode::trim(line.substr(delimiter + 1)));
    }
    if (section_ == nullptr) section_ = &document_[std::string(kDefaultSection)];
    if (lines_ != nullptr) {
      lines_->keys.push_back(
          {section_name_, unicode::to_lower(key), value.has_value(), line_number});
    }
    (*section_)[unicode::to_lower(key)] = std::move(value);
    return {};
  }

  IniDocument document_;
  IniSection* section_ = nullptr;  // std::map keeps element addresses stable
  IniLines* lines_;
  std::string section_name_{kDefaultSection};  // kept only while lines_ is set
};

}  // namespace

Result<IniDocument> parse_ini(std::string_view text, IniLines* lines) {
  return IniParser(lines).run(text);
}

}  // namespace korvanthel
