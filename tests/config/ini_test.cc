// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include "config/config.h"

namespace korvanthel {
namespace {

// One key expected in the document. std::nullopt stands for a key written without a delimiter,
// while an empty string stands for one written as "k =". Every entry needs a real key, since a
// bare section is listed in ParseCase::sections instead.
struct Entry {
  const char* section;
  const char* key;
  std::optional<std::string> value;
};

struct ParseCase {
  const char* name;
  std::string_view text;
  std::vector<Entry> entries;         // every key of the document
  std::vector<const char*> sections;  // every section, including ones without keys
};

// Indexing creates whatever is missing, so an entry brings its section with it. Rows whose only
// section is "default" can therefore leave the section list empty. When two entries name the same
// key, the later one would win.
IniDocument expected_document(const ParseCase& row) {
  IniDocument document;
  for (const char* section : row.sections) document[section];
  for (const Entry& entry : row.entries) document[entry.section][entry.key] = entry.value;
  return document;
}

TEST(ParseIni, BuildsTheDocumentByTheSyntaxRules) {
  const std::nullopt_t none = std::nullopt;
  // The header "[ Glo]bal ] trailing" is cut at its last bracket, leaving " Glo]bal ", which is
  // trimmed and folded to "glo]bal". Comment marks cut a line anywhere, even inside quotes, so c =
  // "x#y" keeps only the opening quote and x. Folding and trimming work on Unicode characters and
  // not just ASCII: the section Äx becomes äx, and a no-break space around a name or value is
  // removed.
  static const ParseCase kCases[] = {
      {"empty text", "", {}, {}},
      {"blank and comment lines only", "\n  \n; a\n# b\n\t;c\n", {}, {}},
      {"keys before a header go to default",
       "a = 1\n[global]\nb = 2\n",
       {{"default", "a", "1"}, {"global", "b", "2"}},
       {"default", "global"}},
      {"default not created by a header-first file",
       "[global]\nx=1\n",
       {{"global", "x", "1"}},
       {"global"}},
      {"header alone creates the section", "[empty]\n", {}, {"empty"}},
      {"empty section name", "[]\nk=v\n", {{"", "k", "v"}}, {""}},
      {"header trimmed, folded, cut at the last bracket",
       "[ Glo]bal ] trailing\nk=v\n",
       {{"glo]bal", "k", "v"}},
       {"glo]bal"}},
      {"repeated header continues the section",
       "[g]\na=1\n[h]\n[G]\nb=2\n",
       {{"g", "a", "1"}, {"g", "b", "2"}},
       {"g", "h"}},
      {"first delimiter splits, colon or equals",
       "a = b:c\nd: e=f\n",
       {{"default", "a", "b:c"}, {"default", "d", "e=f"}},
       {}},
      {"key folded, value keeps its case",
       "Socket_Path = /Run/X\n",
       {{"default", "socket_path", "/Run/X"}},
       {}},
      {"key without delimiter has no value", "[g]\nFlag Name\n", {{"g", "flag name", none}}, {"g"}},
      {"empty value is a value", "[g]\nk =\n", {{"g", "k", ""}}, {"g"}},
      {"inline comments cut anywhere",
       "[g]\na = /run/x # note\nb = a;b\nc = \"x#y\"\n",
       {{"g", "a", "/run/x"}, {"g", "b", "a"}, {"g", "c", "\"x"}},
       {"g"}},
      {"later line wins", "[g]\nk=1\nK=2\n", {{"g", "k", "2"}}, {"g"}},
      {"valueless key replaces a value in the same file",
       "[g]\nk=1\nk\n",
       {{"g", "k", none}},
       {"g"}},
      {"indentation is not continuation",
       "[g]\na = 1\n    b = 2\n",
       {{"g", "a", "1"}, {"g", "b", "2"}},
       {"g"}},
      {"carriage return before newline dropped",
       "[g]\r\nk = v\r\nlast\r",
       {{"g", "k", "v"}, {"g", "last", none}},
       {"g"}},
      {"inner carriage return kept", "[g]\nk = a\rb\n", {{"g", "k", "a\rb"}}, {"g"}},
      {"unicode white space trimmed, unicode names folded",
       "\xC2\xA0[\xC3\x84x]\xE3\x80\x80\n\xE2\x80\x83K\xC3\x96 = v\xC2\xA0\n",
       {{"\xC3\xA4x", "k\xC3\xB6", "v"}},
       {"\xC3\xA4x"}},
  };
  for (const ParseCase& row : kCases) {
    SCOPED_TRACE(row.name);
    Result<IniDocument> parsed = parse_ini(row.text);
    // The result is dereferenced on the next line, so a parse error has to stop the test here.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // Equality covers the whole document, so an unexpected "default" section fails a row just as a
    // wrong value does.
    EXPECT_EQ(*parsed, expected_document(row));
  }
}

TEST(ParseIni, ReportsSyntaxErrorsWithLineAndPosition) {
  struct ErrorCase {
    const char* name;
    std::string_view text;
    const char* message;
  };
  static const ErrorCase kCases[] = {
      {"missing bracket on line 1", "[global\nk=v\n",
       "line 1: Found opening bracket for section name but no closing bracket"},
      {"blank and comment lines are counted", "\n# c\n\r\n  [g\n",
       "line 4: Found opening bracket for section name but no closing bracket"},
      {"lone bracket", "[",
       "line 1: Found opening bracket for section name but no closing bracket"},
      {"empty key on line 3 at position 0", "[g]\na=1\n= value\n", "line 3:0: Key cannot be empty"},
      {"position counts from the trimmed line", "[g]\n   \t  : v\n",
       "line 2:0: Key cannot be empty"},
      {"unicode blanks trimmed before the key", "  \xC2\xA0  =v", "line 1:0: Key cannot be empty"},
      {"position after a comment cut", "[g]\nk=1\n\n = x # c\n", "line 4:0: Key cannot be empty"},
      {"inline comment cuts the closing bracket", "[g ; x]\n",
       "line 1: Found opening bracket for section name but no closing bracket"},
      {"first error wins", "= a\n[b\n", "line 1:0: Key cannot be empty"},
  };
  for (const ErrorCase& row : kCases) {
    SCOPED_TRACE(row.name);
    Result<IniDocument> parsed = parse_ini(row.text);
    // Reading error() makes sense only after a failed parse, so an unexpected success ends the
    // test at this row.
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), row.message);
  }
}

}  // namespace
}  // namespace korvanthel
