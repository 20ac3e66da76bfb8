#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The module and the programs carry the build's hardening in their ELF headers: full RELRO with
# immediate binding, a stack that is not executable, the stack protector and, in an optimised
# build, the fortified C library calls.
#   elf_hardening.sh [--fortified|--not-fortified] [--sanitized] FILE...
# --fortified (the default): an optimised build. --not-fortified: an unoptimised build, where
# _FORTIFY_SOURCE does nothing. --sanitized: an
# AddressSanitizer build, whose own stack checks may leave no function needing a canary.
set -uo pipefail
fortified=1
protected=1
while [ $# -gt 0 ]; do
  case $1 in
    --fortified) fortified=1 ;;
    --not-fortified) fortified=0 ;;
    --sanitized) protected=0 ;;
    *) break ;;
  esac
  shift
done
if ! command -v readelf >/dev/null; then
  echo "SKIP: readelf (binutils) is not installed"
  exit 77
fi

failures=0
# check FILE WHAT TEST: TEST is called with FILE.
check() {
  local file=$1 what=$2 test=$3
  if "$test" "$file"; then
    printf 'ok: %s: %s\n' "${file##*/}" "$what"
  else
    printf 'FAIL: %s: %s\n' "${file##*/}" "$what"
    failures=$((failures + 1))
  fi
}

test_exists() { [ -f "$1" ]; }
has_relro() { readelf -lW "$1" | grep -E '^ +GNU_RELRO ' >/dev/null; }
binds_now() { readelf -dW "$1" | grep -E '\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW' >/dev/null; }
# The flags column of GNU_STACK: RW, never RWE. A missing header means an executable stack.
stack_not_executable() {
  local flags
  flags=$(readelf -lW "$1" | awk '$1 == "GNU_STACK" { print $7 }')
  [ "$flags" = RW ]
}
imports() { readelf --dyn-syms -W "$1" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }'; }
uses_stack_protector() { imports "$1" | grep -x '__stack_chk_fail' >/dev/null; }
uses_fortified_calls() { imports "$1" | grep -E '^__[a-z_]+_chk$' >/dev/null; }

for file in "$@"; do
  if [ -z "$file" ]; then
    echo "FAIL: an empty argument where a file name belongs"
    failures=$((failures + 1))
    continue
  fi
  if [ ! -f "$file" ]; then
    check "$file" "exists" test_exists
    continue
  fi
  check "$file" "full RELRO (GNU_RELRO)" has_relro
  check "$file" "immediate binding (BIND_NOW)" binds_now
  check "$file" "non-executable stack (GNU_STACK RW)" stack_not_executable
  [ "$protected" = 0 ] || check "$file" "stack protector (__stack_chk_fail)" uses_stack_protector
  [ "$fortified" = 0 ] || check "$file" "fortified calls (__*_chk)" uses_fortified_calls
done
[ "$failures" -eq 0 ]
