#!/usr/bin/env bash
# Checks every tracked source file: a licence line (SPDX) in each, and the C++ formatted with
# .clang-format. The formatting is checked only with the clang-format release the tree is
# formatted with (another release formats some constructs differently).
set -euo pipefail
cd "$(dirname "$0")/.."
formatted_with=14
status=0

unlicensed=$(git ls-files '*.cc' '*.h' '*.js' '*.sh' '*CMakeLists.txt' '*.cmake' '*.in' '*.scd' \
  '*.map' '*.spec' '*.py' .ci/run '*/completion/*' | xargs grep -L 'SPDX-License-Identifier: LGPL-2.1-or-later' || true)
if [ -n "$unlicensed" ]; then
  echo "No SPDX-License-Identifier line in:" >&2
  printf '  %s\n' $unlicensed >&2
  status=1
fi

version=$(clang-format --version 2>/dev/null | sed -n 's/.*version \([0-9]*\).*/\1/p' || true)
if [ "$version" = "$formatted_with" ]; then
  if ! git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror 2>/tmp/check-sources.$$; then
    grep -E '^[^ ].*: (error|warning):' /tmp/check-sources.$$ | cut -d: -f1 | sort -u |
      sed 's/^/  not formatted: /' >&2
    echo "Run: git ls-files '*.cc' '*.h' | xargs clang-format -i" >&2
    status=1
  fi
  rm -f /tmp/check-sources.$$
else
  echo "Formatting not checked: clang-format ${version:-is not installed}, the tree is formatted with $formatted_with"
fi
[ $status -eq 0 ] && echo "Sources: licence lines present${version:+, formatting checked}"
exit $status
