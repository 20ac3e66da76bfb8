#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Fails if a quoted include in src/ climbs out of its folder with "..", names a header of a layer
# the including layer does not sit on, or names a header without a folder (a library's own header,
# kept beside its sources) that is not in the including file's folder. The separate include directories already make such an
# include fail to compile where the header is not reachable; this check also catches a header that
# happens to be reachable through a library a layer links for another reason.
set -euo pipefail
src=${1:-$(dirname "$0")/../src}

# Folder under src/ -> the include prefixes it may use (its own and the layers below it).
declare -A allowed=(
  [base]="base"
  [daemon-client]="base daemon_client"
  [config]="base config"
  [cache]="base daemon_client cache"
  [mapping]="base daemon_client config cache mapping"
  [nss]="base daemon_client config cache mapping nss"
  [broker-client]="base broker_client"
  [sso]="base broker_client sso"
  [registration]="base registration"
  [check]="base daemon_client config cache mapping nss check"
)

status=0
for dir in "$src"/*/; do
  layer=$(basename "$dir")
  if [[ -z ${allowed[$layer]+set} ]]; then
    echo "src/$layer: not a known layer; add it to $(basename "$0")"
    status=1
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    header=$(sed -E 's/^[^"]*"([^"]*)".*$/\1/' <<<"${rest#*:}")
    prefix=${header%%/*}
    ok=0
    if [[ $header != */* ]]; then
      [[ -f $(dirname "$file")/$header ]] && ok=1
    elif [[ $header != *..* ]]; then
      for p in ${allowed[$layer]}; do
        [[ $prefix == "$p" ]] && ok=1
      done
    fi
    if ((!ok)); then
      if [[ $header != */* ]]; then
        echo "${file#"$src"/}:$line: \"$header\" is not beside it (another layer's own header?)"
      else
        echo "${file#"$src"/}:$line: \"$header\" crosses a layer (src/$layer may include: ${allowed[$layer]})"
      fi
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" || true)
done
if ((status == 0)); then
  echo "no include crosses a layer"
fi
exit $status
