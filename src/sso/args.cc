#include "sso/args.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace korvanthel::sso {
namespace {

constexpr struct {
  const char* name;
  InteractiveCommand command;
} kSubcommands[] = {
    {"getAccounts", InteractiveCommand::GetAccounts},
    {"getVersion", InteractiveCommand::GetVersion},
    {"acquirePrtSsoCookie", InteractiveCommand::AcquirePrtSsoCookie},
    {"acquireTokenSilently", InteractiveCommand::AcquireTokenSilently},
};

// Plain decimal digits only: the library's own integer conversion would take "-1", "0x10" or
// " 7" as well.
std::optional<std::size_t> parse_index(const std::string& text) {
  std::size_t value = 0;
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string usage_error(const std::string& message) {
  return "error: " + message + "\n\nFor more information, try '--help'.\n";
}

}  // namespace

std::string program_file_name(const std::string& argv0) {
  auto slash = argv0.find_last_of('/');
  std::string name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
  return name.empty() ? "brelvane" : name;
}

std::unique_ptr<CLI::App> Args::command(const std::string& program_name) {
  auto app = std::make_unique<CLI::App>(COMMAND_DESCRIPTION, program_name);
  app->set_help_flag("-h,--help", "Print help");
  app->set_version_flag("-V,--version", std::string(COMMAND_NAME) + " " + COMMAND_VERSION,
                        "Print version");
  app->add_flag("-i,--interactive")->description("Run in interactive mode");
  app->add_option("-a,--account")
      ->description("Account index to use for operations")
      ->type_name("ACCOUNT")
      ->default_str("0")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            if (parse_index(text)) return {};
            return "Value " + text + " is not a non-negative integer that fits " +
                   std::to_string(std::numeric_limits<std::size_t>::digits) + " bits";
          },
          "", "index"));
  app->add_option("-s,--ssoUrl")
      ->description("ssoUrl part of SSO PRT cookie request")
      ->type_name("ssoUrl")
      ->default_str(DEFAULT_SSO_URL);
  for (const auto& sub : kSubcommands) app->add_subcommand(sub.name, "");
  app->add_subcommand("help", "Print this message or the help of the given subcommand(s)")
      ->allow_extras();
  app->require_subcommand(0, 1);
  return app;
}

std::string help_text(const std::string& program_name) { return Args::command(program_name)->help(); }

ParseOutcome parse_arguments(const std::vector<std::string>& argv) {
  ParseOutcome outcome;
  Args args;
  args.program_name = program_file_name(argv.empty() ? std::string() : argv.front());
  auto app = Args::command(args.program_name);
  // CLI11 takes the arguments in reverse order, program name excluded.
  std::vector<std::string> rest(argv.rbegin(), argv.rend());
  if (!rest.empty()) rest.pop_back();
  try {
    app->parse(rest);
  } catch (const CLI::CallForHelp&) {
    outcome.out = app->help();
    return outcome;
  } catch (const CLI::CallForAllHelp&) {
    outcome.out = app->help("", CLI::AppFormatMode::All);
    return outcome;
  } catch (const CLI::CallForVersion& version) {
    outcome.out = std::string(version.what()) + "\n";
    return outcome;
  } catch (const CLI::ParseError& error) {
    outcome.err = usage_error(error.what());
    outcome.exit_code = 2;
    return outcome;
  }
  if (app->got_subcommand("help")) {
    outcome.out = help_text(args.program_name);
    return outcome;
  }
  args.interactive = app->count("--interactive") > 0;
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
  std::fputs(outcome.out.c_str(), stdout);
  std::fputs(outcome.err.c_str(), stderr);
  std::fflush(stdout);
  std::exit(outcome.exit_code);
}

}  // namespace korvanthel::sso
