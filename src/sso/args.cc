// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sso/args.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace korvanthel::sso {
namespace {

// Turns an argument vector into either a filled Args or a text with an exit code. The parser
// definition and the hand-written help text draw on the same constants and subcommand table, so
// the two stay in step. parse_arguments builds the parser, runs it, maps its exceptions to
// outcomes and reads the options back by name; it leaves the process running. Args::parse wraps it
// for the real command line, and prints and exits when no Args came back.
constexpr struct {
  const char* name;
  InteractiveCommand command;
} kSubcommands[] = {
    {"getAccounts", InteractiveCommand::GetAccounts},
    {"getVersion", InteractiveCommand::GetVersion},
    {"acquirePrtSsoCookie", InteractiveCommand::AcquirePrtSsoCookie},
    {"acquireTokenSilently", InteractiveCommand::AcquireTokenSilently},
};

// The texts of the command line, shared by the parser definition and the help text.
constexpr const char* kHelpNames = "-h,--help";
constexpr const char* kHelpText = "Print help";
constexpr const char* kVersionNames = "-V,--version";
constexpr const char* kVersionText = "Print version";
constexpr const char* kInteractiveNames = "-i,--interactive";
constexpr const char* kInteractiveText = "Run in interactive mode";
constexpr const char* kAccountNames = "-a,--account";
constexpr const char* kAccountValue = "ACCOUNT";
constexpr const char* kAccountDefault = "0";
constexpr const char* kAccountText = "Account index to use for operations";
constexpr const char* kSsoUrlNames = "-s,--ssoUrl";
constexpr const char* kSsoUrlValue = "ssoUrl";
constexpr const char* kSsoUrlText = "ssoUrl part of SSO PRT cookie request";
constexpr const char* kHelpCommand = "help";
constexpr const char* kHelpCommandText =
    "Print this message or the help of the given subcommand(s)";

// One line per entry: the name indented by two, its text from column 30 (on a line of its own
// when the name reaches that column).
void append_entry(std::string& out, const std::string& name, const std::string& text) {
  constexpr std::size_t kTextColumn = 30;
  std::string line = "  " + name;
  // Entries without a text, such as the broker subcommands, skip the padding and so get no
  // trailing spaces.
  if (!text.empty()) {
    // A line of exactly 30 characters also breaks here, since no space would be left between name
    // and text.
    if (line.size() >= kTextColumn) {
      out += line + "\n";
      line.clear();
    }
    // Pads both cases: "-h,--help" with its indent is 11 characters and gets 19 spaces, while a
    // line cleared above becomes 30 spaces.
    line.resize(kTextColumn, ' ');
    line += text;
  }
  out += line + "\n";
}

// Plain decimal digits only: the library's own integer conversion would take "-1", "0x10" or
// " 7" as well.
std::optional<std::size_t> parse_index(const std::string& text) {
  std::size_t value = 0;
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // Overflow is caught here, not by the digit test: with a 64-bit size_t, "18446744073709551615"
  // is accepted and "18446744073709551616" gives nullopt. Leading zeros pass, so "007" is 7.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string usage_error(const std::string& message) {
  return "error: " + message + "\n\nFor more information, try '--help'.\n";
}

}  // namespace

// Without a slash the whole text is the name. "/opt/bin/tool" gives "tool", while "bin/" and an
// empty argv0 leave nothing and get the fixed name.
std::string program_file_name(const std::string& argv0) {
  auto slash = argv0.find_last_of('/');
  std::string name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
  return name.empty() ? "brelvane" : name;
}

// No option is bound to a variable. parse_arguments looks the values up by their long names,
// written there as literals, so renaming an option in the constants means changing it there too.
std::unique_ptr<CLI::App> Args::command(const std::string& program_name) {
  auto app = std::make_unique<CLI::App>(COMMAND_DESCRIPTION, program_name);
  app->set_help_flag(kHelpNames, kHelpText);
  app->set_version_flag(kVersionNames, std::string(COMMAND_NAME) + " " + COMMAND_VERSION,
                        kVersionText);
  app->add_flag(kInteractiveNames)->description(kInteractiveText);
  app->add_option(kAccountNames)
      ->description(kAccountText)
      ->type_name(kAccountValue)
      ->default_str(kAccountDefault)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // CLI11 takes an empty string as acceptance and any other as the error message.
            // parse_arguments dereferences parse_index on the accepted text without a test, so
            // this check must not become looser than parse_index.
            if (parse_index(text)) return {};
            return "Value " + text + " is not a non-negative integer that fits " +
                   std::to_string(std::numeric_limits<std::size_t>::digits) + " bits";
          },
          "", "index"));
  app->add_option(kSsoUrlNames)
      ->description(kSsoUrlText)
      ->type_name(kSsoUrlValue)
      ->default_str(DEFAULT_SSO_URL);
  for (const auto& sub : kSubcommands) app->add_subcommand(sub.name, "");
  // allow_extras lets further words follow, as in "help getVersion", which would otherwise be a
  // usage error. They do not change the text printed.
  app->add_subcommand(kHelpCommand, kHelpCommandText)->allow_extras();
  // Zero is allowed because options alone are a valid command line; run_interactive then prints
  // the help text.
  app->require_subcommand(0, 1);
  return app;
}

// Written here rather than rendered by CLI11, whose layout changes between its versions: the
// text is the same whatever version the program is built with.
std::string help_text(const std::string& program_name) {
  std::string out = std::string(COMMAND_DESCRIPTION) + "\n";
  out += "Usage: " + program_name + " [OPTIONS] [SUBCOMMAND]\n\nOptions:\n";
  append_entry(out, kHelpNames, kHelpText);
  append_entry(out, kVersionNames, kVersionText);
  append_entry(out, kInteractiveNames, kInteractiveText);
  append_entry(out, std::string(kAccountNames) + " " + kAccountValue + "=" + kAccountDefault,
               kAccountText);
  // The name part is 2 + 19 characters before the URL, so a default URL of nine or more reaches
  // column 30 and pushes the text to its own line.
  append_entry(out, std::string(kSsoUrlNames) + " " + kSsoUrlValue + "=" + DEFAULT_SSO_URL,
               kSsoUrlText);
  out += "\nSubcommands:\n";
  for (const auto& sub : kSubcommands) append_entry(out, sub.name, "");
  append_entry(out, kHelpCommand, kHelpCommandText);
  return out + "\n";
}

std::string version_text() { return std::string(COMMAND_NAME) + " " + COMMAND_VERSION + "\n"; }

ParseOutcome parse_arguments(const std::vector<std::string>& argv) {
  ParseOutcome outcome;
  Args args;
  // front() on an empty vector is undefined, so an empty argv is turned into an empty name, which
  // gets the fallback.
  args.program_name = program_file_name(argv.empty() ? std::string() : argv.front());
  auto app = Args::command(args.program_name);
  // CLI11 takes the arguments in reverse order, program name excluded.
  std::vector<std::string> rest(argv.rbegin(), argv.rend());
  // The reversal put argv[0] last, so this drops the program name: {"tool", "-a", "2"} ends up as
  // {"2", "-a"}.
  if (!rest.empty()) rest.pop_back();
  try {
    // CallForHelp and CallForVersion derive from ParseError, so their handlers must stay ahead of
    // the general one; behind it, asking for help would end as a usage error with code 2.
    app->parse(rest);
  } catch (const CLI::CallForHelp&) {
    outcome.out = help_text(args.program_name);
    return outcome;
  } catch (const CLI::CallForVersion&) {
    outcome.out = version_text();
    return outcome;
  } catch (const CLI::ParseError& error) {
    outcome.err = usage_error(error.what());
    outcome.exit_code = 2;
    return outcome;
  }
  // Tested after the parse has succeeded, so a bad option next to "help" is still a usage error.
  if (app->got_subcommand(kHelpCommand)) {
    outcome.out = help_text(args.program_name);
    return outcome;
  }
  args.interactive = app->count("--interactive") > 0;
  // The count test leaves the default held by Args in place when the option is absent; the same
  // goes for ssoUrl below.
  if (auto* account = app->get_option("--account"); account->count() > 0)
    args.account = *parse_index(account->as<std::string>());
  if (auto* sso_url = app->get_option("--ssoUrl"); sso_url->count() > 0)
    args.ssoUrl = sso_url->as<std::string>();
  for (const auto& sub : kSubcommands)
    if (app->got_subcommand(sub.name)) args.subcommand = sub.command;
  outcome.args = std::move(args);
  return outcome;
}

Args Args::parse(int argc, const char* const* argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  ParseOutcome outcome = parse_arguments(arguments);
  if (outcome.args) return std::move(*outcome.args);
  // Only one of the two texts is filled, out for help and version or err for usage errors, so
  // writing both needs no test.
  std::fputs(outcome.out.c_str(), stdout);
  std::fputs(outcome.err.c_str(), stderr);
  std::fflush(stdout);
  std::exit(outcome.exit_code);
}

}  // namespace korvanthel::sso
