// SPDX-License-Identifier: LGPL-2.1-or-later
// What korvanthel-check is asked to look up, and how it refuses a command line it cannot use.
#include "check/command_line.h"

#include <gtest/gtest.h>

namespace korvanthel::check {
namespace {

// Parses whole argument vectors, program name first, and checks the ParsedCommandLine that comes
// back. Its run flag splits the outcomes: when it is set, the mode, the query or the cache user is
// compared; when it is clear, the exit status and the text to print are what count. The tables
// share no state between rows, so a new form of command line is covered by adding a row.
TEST(CommandLine, Queries) {
  using Kind = Query::Kind;
  const struct {
    std::vector<std::string> arguments;
    Kind kind;
    // Compared as text: "1001" must come back as those four characters with Kind::User, so a
    // numeric key gets no kind of its own.
    const char* key;
  } rows[] = {
      {{"korvanthel-check", "alice"}, Kind::User, "alice"},
      {{"korvanthel-check", "1001"}, Kind::User, "1001"},
      {{"korvanthel-check", "--group", "engineers"}, Kind::Group, "engineers"},
      {{"korvanthel-check", "5001", "-g"}, Kind::Group, "5001"},
      {{"korvanthel-check", "--initgroups", "bob"}, Kind::Initgroups, "bob"},
      {{"korvanthel-check", "-G", "bob"}, Kind::Initgroups, "bob"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments.back());
    ParsedCommandLine parsed = parse_command_line(row.arguments);
    // Leaves the test at the first row refused, printing the parser's own message, since the query
    // means nothing without run.
    ASSERT_TRUE(parsed.run) << parsed.text;
    EXPECT_EQ(parsed.query.kind, row.kind);
    EXPECT_EQ(parsed.query.key, row.key);
  }
}

TEST(CommandLine, OtherModes) {
  const struct {
    std::vector<std::string> arguments;
    Mode mode;
    // Empty for a mode that takes no user; in the "alice" row the key must not end up here either.
    const char* cache_user;
  } rows[] = {
      {{"korvanthel-check", "--config"}, Mode::Config, ""},
      {{"korvanthel-check", "-c"}, Mode::Config, ""},
      {{"korvanthel-check", "--cache"}, Mode::CacheList, ""},
      {{"korvanthel-check", "--cache-remove", "alice@example.com"},
       Mode::CacheRemove,
       "alice@example.com"},
      {{"korvanthel-check", "--cache-remove=bob@example.com"},
       Mode::CacheRemove,
       "bob@example.com"},
      {{"korvanthel-check", "--cache-remove-all"}, Mode::CacheRemoveAll, ""},
      {{"korvanthel-check", "alice"}, Mode::Lookup, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments.back());
    ParsedCommandLine parsed = parse_command_line(row.arguments);
    ASSERT_TRUE(parsed.run) << parsed.text;
    EXPECT_EQ(parsed.mode, row.mode);
    EXPECT_EQ(parsed.cache_user, row.cache_user);
  }
}

TEST(CommandLine, UsageErrorsEndWithStatus64AndTheUsage) {
  const std::vector<std::vector<std::string>> rows = {
      {"korvanthel-check"},
      {"korvanthel-check", "--bogus", "alice"},
      {"korvanthel-check", "alice", "bob"},
      {"korvanthel-check", "--group", "--initgroups", "alice"},
      {"korvanthel-check", "--config", "alice"},
      {"korvanthel-check", "--config", "--cache"},
      {"korvanthel-check", "--group", "--config"},
      {"korvanthel-check", "--cache-remove"},
      {"korvanthel-check", "--cache-remove", ""},
      {"korvanthel-check", "--cache-remove-all", "alice"},
  };
  for (const auto& arguments : rows) {
    // The first row holds the program name alone, so arguments[1] may be read only after the size
    // check.
    SCOPED_TRACE(arguments.size() > 1 ? arguments[1] : "no key");
    ParsedCommandLine parsed = parse_command_line(arguments);
    EXPECT_FALSE(parsed.run);
    EXPECT_EQ(parsed.exit_status, 64);
    EXPECT_NE(parsed.text.find("Usage:"), std::string::npos) << parsed.text;
  }
}

TEST(CommandLine, HelpAndVersion) {
  // Help also clears run, but with status 0, unlike a usage error: a caller has to look at both.
  ParsedCommandLine help = parse_command_line({"korvanthel-check", "--help"});
  EXPECT_FALSE(help.run);
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.text.find("--initgroups"), std::string::npos);
  ParsedCommandLine version = parse_command_line({"korvanthel-check", "-V"});
  EXPECT_EQ(version.exit_status, 0);
  // The whole text is compared, newline included, so a new version number has to be entered here
  // too.
  EXPECT_EQ(version.text, "korvanthel-check 5.0.0\n");
}

}  // namespace
}  // namespace korvanthel::check
