#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Every manual page renders, and neither mandoc's checker nor groff reports a warning about it.
#   man_lint.sh PAGE...   (the rendered troff files of the build tree)
set -uo pipefail
failures=0
fail() {
  printf 'FAIL: %s\n' "$1" >&2
  [ $# -lt 2 ] || printf '%s\n' "$2" | sed 's/^/    /' >&2
  failures=$((failures + 1))
}
for page in "$@"; do
  name=$(basename "$page")
  if [ ! -s "$page" ]; then
    fail "$name: not rendered"
    continue
  fi
  lint=$(mandoc -T lint -W warning "$page" 2>&1)
  [ -z "$lint" ] || fail "$name: mandoc -T lint" "$lint"
  warnings=$(groff -man -t -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "$name: groff warnings" "$warnings"
  # As man shows the page, with the preprocessors its first line asks for (lintian's check).
  warnings=$(cd "$(dirname "$page")" &&
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=120 man --warnings -E UTF-8 -l -Tutf8 -Z "$name" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$name: man --warnings" "$warnings"
  # The page names itself in its NAME section, as whatis and apropos read it.
  text=$(MANWIDTH=100 man -l "$page" 2>/dev/null)
  title=${name%.*}
  grep -q "^NAME" <<<"$text" && grep -qF -- "$title" <<<"$text" ||
    fail "$name: no NAME section naming $title" "$text"
  [ $failures -ne 0 ] || printf 'ok: %s\n' "$name"
done
# The alias of the module's page leads to it.
dir=$(dirname "${1:-.}")
alias=$dir/libnss_korvanthel.so.2.8.gz
if [ "$(readlink "$alias")" != nss-korvanthel.8.gz ] || ! zcat "$alias" >/dev/null; then
  fail "libnss_korvanthel.so.2(8) is not a link to nss-korvanthel(8)"
fi
if [ $failures -ne 0 ]; then
  printf '%d failure(s)\n' "$failures" >&2
  exit 1
fi
printf 'all passed\n'
