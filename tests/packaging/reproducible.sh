#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The Debian packages built a second time from the same commit, in another build tree (so that
# every path of the build differs), must equal the first ones byte for byte. Where they differ,
# the members of the two archives that differ are listed (diffoscope shows more, if installed).
#   reproducible.sh PACKAGE_DIR [CMAKE_OPTION...]
# PACKAGE_DIR holds the first build's packages; the options are the ones it was built with.
# The second build goes to build/package-again (kept, so that a later run rebuilds only what
# changed) and its packages to build/packages-again.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
first=$(cd "$1" && pwd)
shift
again=$root/build/packages-again

mapfile -t debs < <(cd "$first" && ls -1 -- *.deb 2>/dev/null)
if [ ${#debs[@]} -eq 0 ]; then
  echo "no packages in $first: build them with scripts/package.sh first" >&2
  exit 1
fi

(
  umask 077
  KORVANTHEL_PACKAGE_TREE=$root/build/package-again KORVANTHEL_PACKAGES=$again \
    "$root/scripts/package.sh" "$@" >/dev/null
)

# members DEB PART: the listing of the control or data archive, then a checksum of every file.
members() {
  local scratch
  scratch=$(mktemp -d)
  if [ "$2" = control ]; then
    dpkg-deb --ctrl-tarfile "$1" >"$scratch/part.tar"
  else
    dpkg-deb --fsys-tarfile "$1" >"$scratch/part.tar"
  fi
  tar -tvf "$scratch/part.tar" --full-time
  mkdir "$scratch/files"
  tar -xf "$scratch/part.tar" -C "$scratch/files"
  (cd "$scratch/files" && find . -type f -print0 | sort -z | xargs -0r sha256sum)
  rm -rf "$scratch"
}

failed=0
for deb in "${debs[@]}"; do
  scratch=$(mktemp -d)
  dpkg-deb -x "$first/$deb" "$scratch"
  dpkg-deb -e "$first/$deb" "$scratch/DEBIAN"
  if named=$(grep -rlF -- "$root" "$scratch"); then
    echo "FAIL: files of $deb name the build directory $root:" >&2
    sed "s|^$scratch||" <<<"$named" >&2
    failed=1
  fi
  rm -rf "$scratch"
  if [ ! -f "$again/$deb" ]; then
    echo "FAIL: the second build made no $deb" >&2
    failed=1
  elif cmp -s "$first/$deb" "$again/$deb"; then
    echo "ok: $deb is the same in both builds"
  else
    failed=1
    echo "FAIL: $deb differs between $first and $again" >&2
    ar t "$first/$deb" >&2
    for part in control data; do
      diff <(members "$first/$deb" "$part") <(members "$again/$deb" "$part") >&2 ||
        echo "  (the $part archive differs as above)" >&2
    done
    if command -v diffoscope >/dev/null; then
      diffoscope "$first/$deb" "$again/$deb" >&2 || true
    fi
  fi
done
exit "$failed"
