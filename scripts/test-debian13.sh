#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs the README's two commands, the whole suite (scripts/test.sh: both builds, the Debian
# packages built, checked and installed there, the browsers) and then the demo (scripts/demo.sh),
# in a Debian 13 ("trixie") root, so that a Debian 12 machine checks both releases. Then the
# packages built here on Debian 12 (scripts/package.sh, into build/debian12-packages), the ones to
# ship to every release, are installed there with apt, and the end-to-end tests, korvanthel-check's
# and brelvane's run through what they installed; they are purged afterwards.
# Root only. The root is made by mmdebstrap from the Debian package registry into
# build/debian13/root with the packages scripts/install-deps.sh lists for that release, and kept
# for the next run: packages added to the list since are installed into it, any other change
# makes it again. The tree's files are copied to /build/source-tree inside it, whose build trees
# are kept too. Everything there runs with chroot inside a private mount namespace, with /proc,
# /sys, /dev and a fresh /tmp mounted.
#   scripts/test-debian13.sh [--fresh]   --fresh: make the root again whatever its list
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "scripts/test-debian13.sh makes a Debian 13 root and chroots into it: run it as root" >&2
  exit 1
fi
scripts/install-deps.sh --for debian13

suite=trixie
base=build/debian13
root=$base/root
stamp=$base/root.packages
# A distinctive path: the package test looks for the build directory's name in the packages, and
# neither a short one such as /src (in the C++ library's own strings) nor one such as /korvanthel
# (in the module's own paths) would do.
tree=build/source-tree
jobs=${KORVANTHEL_JOBS:-$(nproc)}

# in_root COMMAND: runs the shell command in the root. The mounts live and die with the private
# namespace: nothing is left mounted on the host.
in_root() {
  unshare --mount --propagation private bash -euo pipefail -c '
    root=$1
    # The root a mount point of its own: otherwise the tests inside cannot make their mounts
    # private (unshare --propagation private needs / to be a mount point).
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LANG=C.UTF-8 KORVANTHEL_JOBS="$2" DEBIAN_FRONTEND=noninteractive /bin/bash -c "$3"
  ' bash "$root" "$jobs" "$1"
}

mapfile -t packages < <(scripts/install-deps.sh --list "$suite")
# Packages of another architecture (NAME:ARCH) need that architecture in the root too.
architectures=$(
  {
    dpkg --print-architecture
    printf '%s\n' "${packages[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p'
  } | awk '!seen[$0]++' | paste -sd,
)
# The stamp: suite and architectures on the first line, then the packages the root holds. A root
# left half-made by a stopped run has none.
wanted_head="$suite $architectures"
fresh=0
if [ "${1:-}" = --fresh ] || [ ! -f "$stamp" ] || [ "$(head -n 1 "$stamp")" != "$wanted_head" ]; then
  fresh=1
else
  # Packages taken off the list would stay in a kept root: only additions are installed.
  if [ -n "$(tail -n +2 "$stamp" | grep -vxF -f <(printf '%s\n' "${packages[@]}"))" ]; then
    fresh=1
  fi
fi

if [ "$fresh" = 1 ]; then
  echo "== making the Debian 13 root ($root)"
  rm -rf "$root" "$stamp"
  mkdir -p "$base"
  include=$(
    IFS=,
    printf '%s' "${packages[*]}"
  )
  mmdebstrap --quiet --variant=apt --architectures="$architectures" --include="$include" \
    "$suite" "$root"
  printf '%s\n' "$wanted_head" "${packages[@]}" >"$stamp"
  echo "   (made in ${SECONDS} s)"
else
  mapfile -t added < <(printf '%s\n' "${packages[@]}" | grep -vxF -f <(tail -n +2 "$stamp") || true)
  if [ ${#added[@]} -gt 0 ]; then
    echo "== adding to the Debian 13 root: ${added[*]}"
    in_root "apt-get update -qq && apt-get install -y -qq --no-install-recommends ${added[*]}"
    printf '%s\n' "$wanted_head" "${packages[@]}" >"$stamp"
  fi
fi

echo "== the Debian 12 packages (build/debian12-packages), for installing in the Debian 13 root"
KORVANTHEL_PACKAGES=build/debian12-packages scripts/package.sh >/dev/null

echo "== copying the tree to $root/$tree"
mkdir -p "$root/$tree"
# Everything but the build trees goes, so that files removed here are gone there too.
find "$root/$tree" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --create --file=- | tar --extract --file=- --directory="$root/$tree"

rm -rf "$root/build/debian12-packages"
mkdir -p "$root/build/debian12-packages"
cp build/debian12-packages/*.deb "$root/build/debian12-packages/"

echo "== scripts/test.sh, then scripts/demo.sh, in the Debian 13 root"
started=$SECONDS
in_root "cd /$tree && scripts/test.sh && scripts/demo.sh"

# The root is kept for the next run: the packages go again whatever happens (also ones a stopped
# run left).
echo "== the Debian 12 packages installed with apt in the Debian 13 root, and tested there"
in_root "
  packages='libnss-korvanthel korvanthel-check brelvane'
  purge() { apt-get purge -y -qq \$packages >/dev/null 2>&1 || true; }
  purge
  trap purge EXIT
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends /build/debian12-packages/*.deb
  dpkg-query -W \$packages
  cd /$tree && KORVANTHEL_TEST_INSTALLED=1 ctest --test-dir build/release --output-on-failure \
    -j \$KORVANTHEL_JOBS --timeout 300 -L '^(e2e|check|sso)\$'
"
echo "== Debian 13: all passed ($((SECONDS - started)) s in the root, ${SECONDS} s in all)"
