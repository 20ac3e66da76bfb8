#!/usr/bin/env bash
# Runs the README's two commands, the whole suite (scripts/test.sh: both builds, the Debian
# packages built, checked and installed there, the browsers) and then the demo (scripts/demo.sh),
# in a Debian 13 ("trixie") root, so that a Debian 12 machine checks both releases. Root only: the root is made by mmdebstrap from the Debian package registry into
# build/debian13/root and kept for the next run while its package list is unchanged; the tree's
# files are copied to /korvanthel inside it, whose build trees are kept too. The suite runs there with
# chroot inside a private mount namespace, with /proc, /sys, /dev and a fresh /tmp mounted.
#   scripts/test-debian13.sh [--fresh]   --fresh: make the root again whatever its list
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "scripts/test-debian13.sh makes a Debian 13 root and chroots into it: run it as root" >&2
  exit 1
fi
scripts/install-deps.sh

suite=trixie
base=build/debian13
root=$base/root
stamp=$base/root.packages
mapfile -t packages < <(scripts/install-deps.sh --list "$suite")
# A different list, or a root left half-made by a stopped run, means making it again.
wanted=$(printf '%s\n' "$suite" "${packages[@]}")
if [ "${1:-}" = --fresh ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
  echo "== making the Debian 13 root ($root)"
  rm -rf "$root" "$stamp"
  mkdir -p "$base"
  include=$(
    IFS=,
    printf '%s' "${packages[*]}"
  )
  # Packages of another architecture (NAME:ARCH) need that architecture in the root too.
  architectures=$(
    {
      dpkg --print-architecture
      printf '%s\n' "${packages[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p'
    } | awk '!seen[$0]++' | paste -sd,
  )
  mmdebstrap --quiet --variant=apt --architectures="$architectures" --include="$include" \
    "$suite" "$root"
  printf '%s\n' "$wanted" >"$stamp"
  echo "   (made in ${SECONDS} s)"
fi

# A distinctive path: the package test looks for the build directory's name in the packages, and
# a short one such as /src is found in the C++ library's own strings.
tree=korvanthel
echo "== copying the tree to $root/$tree"
mkdir -p "$root/$tree"
# Everything but the build trees goes, so that files removed here are gone there too.
find "$root/$tree" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --create --file=- | tar --extract --file=- --directory="$root/$tree"

echo "== scripts/test.sh, then scripts/demo.sh, in the Debian 13 root"
started=$SECONDS
jobs=${KORVANTHEL_JOBS:-$(nproc)}
# The mounts live and die with the private namespace: nothing is left mounted on the host.
unshare --mount --propagation private bash -euo pipefail -c '
  root=$1
  jobs=$2
  tree=$3
  # The root a mount point of its own: otherwise the tests inside cannot make their mounts
  # private (unshare --propagation private needs / to be a mount point).
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 KORVANTHEL_JOBS="$jobs" /bin/bash -c "cd /$tree && scripts/test.sh && scripts/demo.sh"
' bash "$root" "$jobs" "$tree"
echo "== Debian 13: all passed ($((SECONDS - started)) s in the root, ${SECONDS} s in all)"
