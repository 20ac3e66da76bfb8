#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The administrator's name-mapping program, run by the module inside getent: its trimmed answer
# is the account asked for, an empty answer ends the lookup, a failure falls back to the default
# domain; the answers are remembered for showing names the other way.
set -uo pipefail
source "$(dirname "$0")/harness.sh"
e2e_enter "$@"

script=$E2E_WORK/map-name
e2e_write "$script" <<'EOF'
#!/bin/sh
# Test mapping program: a fixed answer per name.
case "$1" in
  carol) printf '  carol@example.com \t\n\n' ;;
  erin) ;;
  fp) echo frank@example.com ;;
  dave) echo "no such mapping" >&2; exit 1 ;;
  # The shell itself exports PWD; anything else would have come from the caller.
  env-check) [ "$(env | grep -v '^PWD=' | tr '\n' ' ')" = "PATH=$(getconf PATH) " ] && echo bob@example.com ;;
  *) exit 1 ;;
esac
EOF
chmod 0755 "$script"
e2e_config <<EOF
[global]
domains = example.com
name_mapping_script = $script
EOF
standin_start --directory "$E2E_SOURCE_DIR/data/directory.json"

carol='carol:x:1003:1003:Carol Danvers:/home/carol:/bin/zsh'
# name | exit status | output | request the daemon must have seen ("-": none) | command
expect_asked env SECRET_OF_CALLER=1 <<EOF
answer with blanks and line breaks is trimmed|0|$carol|{"NssAccountByName":"carol@example.com"}|getent passwd carol
the remembered answer names the user by uid|0|$carol|{"NssAccountByUid":1003}|getent passwd 1003
empty answer: the daemon is not asked|2||-|getent passwd erin
exit 1: the default domain applies|0|dave@example.com:x:1004:1004:Dave Bowman:/home/dave:/bin/sh|{"NssAccountByName":"dave@example.com"}|getent passwd dave
the program gets only the standard PATH|0|env-check:x:1002:1002:Bob Marley:/home/bob:/bin/bash|{"NssAccountByName":"bob@example.com"}|getent passwd env-check
a name with an at sign is not mapped|0|$carol|{"NssAccountByName":"carol@example.com"}|getent passwd carol@example.com
EOF

check "root remembers the mapping" test -f /var/cache/nss-korvanthel/mapping.cache.db

# Only root writes the mapping cache: another user's lookup runs the program and asks for its
# answer, but shows the account in full until a root process has mapped the name.
if e2e_real_root; then
  frank=':x:1005:1005:Frank Poole:/home/frank:/bin/bash'
  expect "another user, before root mapped the name: the account in full" 0 \
    "frank@example.com$frank" -- as_nobody getent passwd fp
  expect "root maps the name" 0 "fp$frank" -- getent passwd fp
  expect "another user, after root mapped the name: the local name" 0 "fp$frank" -- \
    as_nobody getent passwd fp
else
  skip_case "another user's lookups with a mapping program" "needs real root to run as another user"
fi

e2e_finish
