#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Checks every source file: a licence line (SPDX) in each, and the C++ formatted with
# .clang-format. The formatting is checked only with the clang-format release the tree is
# formatted with (another release formats some constructs differently). In a git checkout the
# files are the tracked ones; elsewhere (a copy of the tree, an unpacked tarball) every file
# outside build/.
set -euo pipefail
cd "$(dirname "$0")/.."
formatted_with=14
status=0

# sources PATTERN...: the files matching any pattern (git pathspecs), NUL-separated.
sources() {
  if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- "$@"
    return
  fi
  local tests=() pattern
  for pattern in "$@"; do
    [ ${#tests[@]} -eq 0 ] || tests+=(-o)
    case $pattern in
      */*) tests+=(-path "./$pattern") ;;
      *) tests+=(-name "$pattern") ;;
    esac
  done
  find . \( -path ./build -o -path ./.git \) -prune -o -type f \( "${tests[@]}" \) -print0 |
    sed -z 's|^\./||'
}

unlicensed=$(sources '*.cc' '*.h' '*.js' '*.sh' '*CMakeLists.txt' '*.cmake' '*.in' '*.scd' \
  '*.map' '*.spec' '*.py' .ci/run '*/completion/*' |
  xargs -0r grep -L 'SPDX-License-Identifier: LGPL-2.1-or-later' || true)
if [ -n "$unlicensed" ]; then
  echo "No SPDX-License-Identifier line in:" >&2
  sed 's/^/  /' <<<"$unlicensed" >&2
  status=1
fi

checked=
version=$(clang-format --version 2>/dev/null | sed -n 's/.*version \([0-9]*\).*/\1/p' || true)
if [ "$version" = "$formatted_with" ]; then
  checked=", formatting checked"
  report=$(mktemp)
  if ! sources '*.cc' '*.h' | xargs -0r clang-format --dry-run --Werror 2>"$report"; then
    grep -E '^[^ ].*: (error|warning):' "$report" | cut -d: -f1 | sort -u |
      sed 's/^/  not formatted: /' >&2
    echo "Run: git ls-files '*.cc' '*.h' | xargs clang-format -i" >&2
    status=1
  fi
  rm -f "$report"
else
  echo "Formatting not checked: clang-format ${version:-is not installed}, the tree is formatted with $formatted_with"
fi
[ $status -eq 0 ] && echo "Sources: licence lines present$checked"
exit $status
