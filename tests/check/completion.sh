#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The bash completion of korvanthel-check: its function run as bash-completion runs it
# (COMP_WORDS and COMP_CWORD set, bash-completion's helpers loaded), on a table of command lines.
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
# A stand-in for the command, whose cache listing the completion of --cache-remove reads.
cat >"$scratch/korvanthel-check" <<'EOF2'
#!/bin/sh
[ "$1" = --cache ] || exit 64
echo "alice@example.com  uid 1001  gid 1001  written 60 s ago (0 h): counts"
echo "albert@example.com  uid 1002  gid 1002  written 172900 s ago (48 h): too old, ignored"
echo "2 cached users, 1 of them used while the daemon cannot be reached (rows count for 48 h)"
EOF2
chmod 0755 "$scratch/korvanthel-check"
check=$scratch/korvanthel-check

# bash-completion's own code is not written for set -eu.
set +eu
# shellcheck disable=SC1090
source "$helpers"
source "$source_dir/src/check/completion/korvanthel-check"
failures=0

# offers NAME "EXPECTED" WORD...: completing the last word offers EXPECTED (sorted, one blank
# between); a word "=" stands where bash splits --option=value.
offers() {
  local name=$1 want=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_LINE=${COMP_LINE// = /=}
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local function
  function=$(complete -p korvanthel-check | sed -E 's/.* -F ([^ ]+) .*/\1/')
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd ' ')
  if [ "$got" = "$want" ]; then
    printf 'ok: %s\n' "$name"
  else
    printf 'FAIL: %s: offered "%s", wanted "%s"\n' "$name" "$got" "$want" >&2
    failures=$((failures + 1))
  fi
}

all='--cache --cache-remove --cache-remove-all --config --config-file --group --help --initgroups
  --json --status --version'
all=$(echo $all)
offers "the options" "$all" "$check" -
offers "the cache options by prefix" "--cache --cache-remove --cache-remove-all" "$check" --ca
offers "user names for a lookup" "root" "$check" roo
offers "group names after --group" "root" "$check" --group roo
offers "user names after -G" "root" "$check" -G roo
offers "no other mode after --group" "" "$check" -g --
offers "no other mode after --initgroups" "" "$check" --initgroups --gr
offers "nothing after --config" "" "$check" --config ""
offers "only --json after --config" "--json" "$check" --config --
offers "only --json after --status" "--json" "$check" --status --j
offers "nothing after --cache --json" "" "$check" --cache --json --
offers "the reporting modes after --json" "--cache --config --config-file --status" \
  "$check" --json --
offers "only --json after --config-file PATH" "--json" "$check" --config-file /etc/passwd --
offers "nothing after --cache-remove-all" "" "$check" --cache-remove-all ""
offers "cached accounts for --cache-remove" "albert@example.com alice@example.com" \
  "$check" --cache-remove ""
offers "cached accounts by prefix" "alice@example.com" "$check" --cache-remove alic
offers "cached accounts after --cache-remove=" "alice@example.com" "$check" --cache-remove = alic
offers "nothing after the account" "" "$check" --cache-remove alice@example.com ""
offers "nothing after the key" "" "$check" root ""

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed" >&2
  exit 1
fi
