// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sso/interactive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/errno_text.h"
#include "base/json.h"
#include "sso/sso_mib.h"

namespace korvanthel::sso {
namespace {

// Runs one broker operation and writes its answer to standard output. run_interactive opens the
// session, fetches the accounts and picks the operation; print_answer passes on a broker error or
// hands the formatted JSON to print, which flushes so that a late write failure is still returned.
Status<SsoError> print(const std::string& text) {
  // Cleared so that a value left by an earlier call is not reported; if the failure sets none, EIO
  // is used.
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) != 0 || !written)
    return fail(SsoError::io(std::string("cannot write to standard output: ") +
                             errno_text(errno != 0 ? errno : EIO)));
  return Ok{};
}

Status<SsoError> print_answer(broker::BrokerResult<json::Value> answer) {
  if (!answer) return fail(SsoError::from_broker(std::move(answer).error()));
  return print(json::write_pretty(*answer) + "\n");
}

}  // namespace

Status<SsoError> run_interactive(Args args) {
  auto mib = SsoMib::open();
  if (!mib) return fail(SsoError::from_broker(std::move(mib).error()));
  // The account list is fetched whatever the subcommand: it also shows the broker is there.
  auto accounts = mib->get_accounts();
  if (!accounts) return fail(SsoError::from_broker(std::move(accounts).error()));

  if (!args.subcommand) return print(help_text(args.program_name));
  const json::Value& account = (*accounts)["accounts"][args.account];
  switch (*args.subcommand) {
    // account may refer into accounts, so accounts is moved only in this branch, which does not
    // use account.
    case InteractiveCommand::GetAccounts: return print_answer(std::move(accounts));
    case InteractiveCommand::GetVersion: return print_answer(mib->get_broker_version());
    case InteractiveCommand::AcquirePrtSsoCookie:
      return print_answer(mib->acquire_prt_sso_cookie(account, args.ssoUrl, std::nullopt));
    case InteractiveCommand::AcquireTokenSilently:
      return print_answer(mib->acquire_token_silently(account, std::nullopt));
  }
  return Ok{};
}

}  // namespace korvanthel::sso
