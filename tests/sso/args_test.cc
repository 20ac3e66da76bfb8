// SPDX-License-Identifier: LGPL-2.1-or-later
// The interactive command line: values, defaults, help, version and usage errors.
#include "sso/args.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvanthel::sso {
namespace {

// Runs parse_arguments over tables of argument vectors and checks the ways it can end. An accepted
// line fills outcome.args and prints nothing; a usage error leaves args empty with exit code 2 and
// text on standard error only; help and version also leave args empty, but with exit code 0 and
// text on standard output only. A caller therefore has to look at args first and at exit_code
// second. The program name is element 0 of each vector, and help_text supplies the expected help
// for the last table.
TEST(ParseArguments, AcceptedCommandLines) {
  struct Row {
    const char* name;
    std::vector<std::string> argv;
    std::size_t account;
    std::string sso_url;
    // nullopt stands for a line without a subcommand, which is accepted and not an error.
    std::optional<InteractiveCommand> subcommand;
  } rows[] = {
      {"defaults", {"brelvane", "-i"}, 0, DEFAULT_SSO_URL, std::nullopt},
      {"short options",
       {"brelvane", "-i", "-a", "2", "acquireTokenSilently"},
       2,
       DEFAULT_SSO_URL,
       InteractiveCommand::AcquireTokenSilently},
      {"long options",
       {"brelvane", "--interactive", "--account=7", "--ssoUrl", "https://x/y",
        "acquirePrtSsoCookie"},
       7,
       "https://x/y",
       InteractiveCommand::AcquirePrtSsoCookie},
      {"empty ssoUrl",
       {"brelvane", "-i", "-s", "", "getVersion"},
       0,
       "",
       InteractiveCommand::GetVersion},
      {"largest index",
       {"brelvane", "-i", "-a", "18446744073709551615", "getAccounts"},
       18446744073709551615u,
       DEFAULT_SSO_URL,
       InteractiveCommand::GetAccounts},
      {"leading zeros are decimal",
       {"brelvane", "-i", "-a", "010", "getAccounts"},
       10,
       DEFAULT_SSO_URL,
       InteractiveCommand::GetAccounts},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ParseOutcome outcome = parse_arguments(row.argv);
    // Fatal on failure, because the next lines dereference args; the parser's own message explains
    // the failed row.
    ASSERT_TRUE(outcome.args) << outcome.err;
    EXPECT_EQ(outcome.args->account, row.account);
    EXPECT_EQ(outcome.args->ssoUrl, row.sso_url);
    EXPECT_EQ(outcome.args->subcommand, row.subcommand);
    // Joining the two texts checks in one step that both are empty.
    EXPECT_EQ(outcome.out + outcome.err, "");
  }
}

TEST(ParseArguments, UsageErrorsExitWithTwo) {
  // The account is a decimal number that must fit 64 bits: 18446744073709551615 is accepted in the
  // table above, and one more is refused here. A value such as -1 or 0x10 is refused rather than
  // wrapped or read in another base.
  struct Row {
    const char* name;
    std::vector<std::string> argv;
    std::string message;  // must appear on standard error
  } rows[] = {
      {"non-numeric account", {"brelvane", "-i", "--account", "x", "getAccounts"}, "--account"},
      {"negative account", {"brelvane", "-i", "-a", "-1", "getAccounts"}, "--account"},
      {"hexadecimal account", {"brelvane", "-i", "-a", "0x10", "getAccounts"}, "--account"},
      {"account past 64 bits",
       {"brelvane", "-i", "-a", "18446744073709551616", "getAccounts"},
       "--account"},
      {"missing value", {"brelvane", "-i", "-a"}, "--account"},
      {"unknown option", {"brelvane", "-i", "--bogus"}, "--bogus"},
      {"unknown subcommand", {"brelvane", "-i", "logout"}, "logout"},
      {"hyphenated long name", {"brelvane", "-i", "--sso-url", "u", "getAccounts"}, "--sso-url"},
      {"two subcommands", {"brelvane", "-i", "getAccounts", "getVersion"}, "getVersion"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ParseOutcome outcome = parse_arguments(row.argv);
    EXPECT_FALSE(outcome.args);
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.out, "");
    // Rows that use -a still expect --account, so the message has to give the option's long name
    // whichever form was typed.
    EXPECT_NE(outcome.err.find(row.message), std::string::npos) << outcome.err;
    // Each usage error also has to point the user to the help.
    EXPECT_NE(outcome.err.find("--help"), std::string::npos) << outcome.err;
  }
}

// The texts are the program's own, byte for byte, whatever the CLI library's version would render.
TEST(ParseArguments, HelpAndVersion) {
  // Kept for the table below, where each help row must print exactly this text.
  std::string help = help_text("brelvane");
  // Compares the whole text, so a changed column, order or blank line fails. Only the default URL
  // is taken from its constant.
  EXPECT_EQ(help,
            "Entra ID SSO via Korvanthel Identity Broker\n"
            "Usage: brelvane [OPTIONS] [SUBCOMMAND]\n"
            "\n"
            "Options:\n"
            "  -h,--help                   Print help\n"
            "  -V,--version                Print version\n"
            "  -i,--interactive            Run in interactive mode\n"
            "  -a,--account ACCOUNT=0      Account index to use for operations\n"
            "  -s,--ssoUrl ssoUrl=" +
                std::string(DEFAULT_SSO_URL) +
                "\n"
                "                              ssoUrl part of SSO PRT cookie request\n"
                "\n"
                "Subcommands:\n"
                "  getAccounts\n"
                "  getVersion\n"
                "  acquirePrtSsoCookie\n"
                "  acquireTokenSilently\n"
                "  help                        Print this message or the help of the given "
                "subcommand(s)\n"
                "\n");

  // The --help row starts with /usr/libexec/brelvane yet expects the help for "brelvane", so the
  // usage line shows the last path component only. Help and version win over the other options and
  // subcommands on the line.
  struct Row {
    const char* name;
    std::vector<std::string> argv;
    std::string out;
  } rows[] = {
      {"--help", {"/usr/libexec/brelvane", "--help"}, help},
      {"-h after a subcommand's options", {"brelvane", "-i", "-a", "1", "-h"}, help},
      {"help subcommand", {"brelvane", "-i", "help"}, help},
      {"help of a subcommand shows the top level", {"brelvane", "-i", "help", "getAccounts"}, help},
      {"--version", {"brelvane", "--version"}, "sso 5.0.0\n"},
      {"-V among others", {"brelvane", "-i", "-V", "getAccounts"}, "sso 5.0.0\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ParseOutcome outcome = parse_arguments(row.argv);
    EXPECT_FALSE(outcome.args);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.err, "");
  }
  // The usage line follows the name passed in and is not fixed to one program.
  EXPECT_NE(help_text("sso-host").find("sso-host [OPTIONS]"), std::string::npos);
}

}  // namespace
}  // namespace korvanthel::sso
