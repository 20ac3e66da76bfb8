#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The bash completions of brelvane-register and brelvane -i: each function run as bash-completion
# runs it (COMP_WORDS and COMP_CWORD set, bash-completion's helpers loaded), on a table of
# command lines.
#   completion.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
helpers=/usr/share/bash-completion/bash_completion
if [ ! -r "$helpers" ]; then
  echo "SKIP: bash-completion is not installed ($helpers): scripts/install-deps.sh installs it"
  exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvanthel-completion.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/profile" "$scratch/profiles"
: >"$scratch/program"

# bash-completion's own code is not written for set -eu.
set +eu
# shellcheck disable=SC1090
source "$helpers"
source "$source_dir/src/registration/completion/brelvane-register"
source "$source_dir/src/sso/completion/brelvane"
failures=0

# offers NAME "EXPECTED" WORD...: completing the last word offers EXPECTED (sorted, one blank
# between); a word "=" stands where bash splits --option=value.
offers() {
  local name=$1 want=$2
  shift 2
  local command=$1
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_LINE=${COMP_LINE// = /=}
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local function
  function=$(complete -p "$command" | sed -E 's/.* -F ([^ ]+) .*/\1/')
  "$function" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd ' ')
  if [ "$got" = "$want" ]; then
    printf 'ok: %s\n' "$name"
  else
    printf 'FAIL: %s: offered "%s", wanted "%s"\n' "$name" "$got" "$want" >&2
    failures=$((failures + 1))
  fi
}

register=brelvane-register
offers "browser names" "all brave chrome chromium edge firefox librewolf vivaldi" \
  $register --browser ""
offers "browser names by prefix" "chrome chromium" $register -b chr
offers "browser name after --browser=" "firefox" $register --browser = fi
offers "families" "chromium firefox" $register --dir /tmp --family ""
offers "family after -f" "firefox" $register -f f
offers "no value offered for an id" "" $register -e ""
offers "options" "--browser --dir --extension-id --family --help --host --list --remove --system --user --version" \
  $register -
offers "--system once --user is there" "" $register --user --sys
offers "--user once --system is there" "" $register --system --us
offers "--remove once --list is there" "" $register --list --rem
offers "--list once --remove is there" "" $register --remove --li
offers "directories only for --dir" "$scratch/profile $scratch/profiles" $register --dir "$scratch/pro"
offers "files for --host" "$scratch/profile $scratch/profiles $scratch/program" \
  $register --host "$scratch/pro"

offers "brelvane without -i: the modes" "--help --interactive --version" brelvane -
offers "brelvane -i: the subcommands" \
  "acquirePrtSsoCookie acquireTokenSilently getAccounts getVersion help" brelvane -i ""
offers "brelvane -i: after an account" "getAccounts getVersion" brelvane -i -a 0 get
offers "brelvane -i: the options" "--account --help --ssoUrl --version" brelvane --interactive --
offers "brelvane -i: no value offered for --ssoUrl" "" brelvane -i --ssoUrl ""
offers "brelvane -i help: the subcommands" "acquirePrtSsoCookie acquireTokenSilently" \
  brelvane -i help acq
offers "brelvane -i: nothing after a subcommand" "" brelvane -i getVersion ""

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "all cases passed"
