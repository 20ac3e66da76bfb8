#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the Debian packages that one command needs, when any is missing, with the names of the
# release the host runs (Debian 12 "bookworm" or 13 "trixie", from /etc/os-release).
#   scripts/install-deps.sh [--for PURPOSE] [--list [CODENAME]]
# PURPOSE: demo (scripts/demo.sh), test (scripts/test.sh, the default), package
# (scripts/package.sh), rpm (scripts/package-rpm.sh), arm64 (scripts/test-arm64.sh), debian13
# (scripts/test-debian13.sh on the host) or all. --list: print the packages (of CODENAME) and stop.
set -euo pipefail

list_only=0
release=
purpose=test
while [ $# -gt 0 ]; do
  case $1 in
    --for)
      purpose=${2:?--for needs a purpose}
      shift 2
      ;;
    --list)
      list_only=1
      shift
      if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
        release=$1
        shift
      fi
      ;;
    *) echo "usage: scripts/install-deps.sh [--for PURPOSE] [--list [CODENAME]]" >&2; exit 64 ;;
  esac
done
named_release=$release
if [ -z "$release" ]; then
  release=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
fi
# Both releases name every package below alike; a name that differs goes into this case.
case $release in
  bookworm | trixie) ;;
  *)
    if [ "$list_only" = 1 ] && [ -n "$named_release" ]; then
      echo "Unknown release '$release': known are bookworm (Debian 12) and trixie (Debian 13)" >&2
      exit 1
    fi
    echo "Release '${release}' is neither Debian 12 nor 13: trying Debian 13's package names" >&2
    release=trixie
    ;;
esac

# What every build needs: the compiler and tools, the libraries and the pages' renderer.
build=(
  cmake ninja-build g++ pkg-config
  libsqlite3-dev libsystemd-dev libunistring-dev libcli11-dev
  scdoc
)
# The demo's private namespace (unshare), its processes and brelvane's private bus.
demo=(util-linux procps dbus-daemon)
# The Debian packages (scripts/package.sh) and their checks.
debian_packages=(dpkg-dev lintian)
# The RPM packages (scripts/package-rpm.sh) and their checks.
rpm_packages=(rpm rpmlint file)
# The test command: the demo's tools, both kinds of package, and the tests' own peers.
tests=(
  libgtest-dev libgmock-dev
  iproute2
  mandoc man-db groff-base
  # scripts/check-sources.sh checks the formatting of the C++ sources.
  clang-format
  # The completion test runs brelvane's completion functions with bash-completion's helpers.
  bash-completion
  # The authselect profile's test; the nsswitch.conf tests set ACLs and extended attributes.
  python3 acl attr
  # The RPM install test builds the real authselect of each generation from its source.
  libpopt-dev libselinux1-dev autoconf automake libtool gettext autopoint
  # Other JSON readers, for the decoding benchmark's comparison only (never linked into the
  # module or brelvane).
  libsimdjson-dev rapidjson-dev
)
# The arm64 cross build and its tests under the user-mode emulator (scripts/test-arm64.sh): the
# cross toolchain, qemu, the arm64 development packages through multiarch, and the runtime of the
# alignment checks some tests are built with.
arm64=(
  crossbuild-essential-arm64 qemu-user-static
  libsqlite3-dev:arm64 libsystemd-dev:arm64 libunistring-dev:arm64 libgtest-dev:arm64
  libgmock-dev:arm64 libubsan1:arm64
)
# Makes the Debian 13 root that scripts/test-debian13.sh runs the test command and the demo in.
debian13=(mmdebstrap)
# The browsers the real-browser tests drive: installed as root; a normal user's run without them
# reports those tests skipped.
browsers=()
case $purpose in
  # The demo builds the tree with its test programs (the stand-ins among them).
  demo) packages=("${build[@]}" libgtest-dev libgmock-dev "${demo[@]}") ;;
  package) packages=("${build[@]}" "${debian_packages[@]}") ;;
  rpm) packages=("${build[@]}" "${rpm_packages[@]}") ;;
  test | arm64 | all)
    packages=("${build[@]}" "${demo[@]}" "${debian_packages[@]}" "${rpm_packages[@]}" "${tests[@]}")
    browsers=(chromium firefox-esr)
    [ "$purpose" = test ] || packages+=("${arm64[@]}")
    [ "$purpose" != all ] || packages+=("${debian13[@]}")
    ;;
  debian13) packages=("${debian13[@]}") ;;
  *) echo "install-deps.sh: unknown purpose '$purpose' (demo, test, package, rpm, arm64, debian13, all)" >&2; exit 64 ;;
esac

if [ "$list_only" = 1 ]; then
  printf '%s\n' "${packages[@]}" "${browsers[@]}"
  exit 0
fi

# A name without an architecture means the host's own (or an arch-independent package): an arm64
# copy of a development package must not count for the native build.
native_arch=$(dpkg --print-architecture)
installed() {
  local query=$1
  case $query in *:*) ;; *) query="$query:$native_arch" ;; esac
  # dpkg-query fails for the name it does not find: only its output counts.
  { dpkg-query -W -f='${Status}\n' "$query" "${1%%:*}:all" 2>/dev/null || true; } |
    grep -q 'install ok installed'
}

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
missing_browsers=()
for package in "${browsers[@]}"; do
  installed "$package" || missing_browsers+=("$package")
done
if [ "$(id -u)" -eq 0 ]; then
  missing+=("${missing_browsers[@]}")
elif [ ${#missing_browsers[@]} -gt 0 ]; then
  echo "Not installed: ${missing_browsers[*]}; their browser tests will be skipped" >&2
  echo "(install as root with: apt-get install ${missing_browsers[*]})" >&2
fi
[ ${#missing[@]} -eq 0 ] && exit 0

# arm64 packages install only once dpkg knows the architecture (and apt has its package lists).
add_arm64=
case " ${missing[*]}" in
  *:arm64*) dpkg --print-foreign-architectures | grep -qx arm64 || add_arm64=yes ;;
esac

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  [ -z "$add_arm64" ] || dpkg --add-architecture arm64
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them as root with: ${add_arm64:+dpkg --add-architecture arm64 && apt-get update && }apt-get install ${missing[*]}" >&2
  exit 1
fi
