#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The /etc/opt link functions of brelvane's maintainer scripts, run by dash as dpkg runs them,
# over a temporary tree: what postinst links, what an administrator's own files keep, what
# prerm and postrm take away.
set -uo pipefail
functions=$(cd "$(dirname "$0")/../../packaging/brelvane" && pwd)/etc-opt-links.sh
root=$(mktemp -d "${TMPDIR:-/tmp}/korvanthel-etc-opt.XXXXXX")
trap 'rm -rf "$root"' EXIT
failures=0

manifest=$root/usr/share/brelvane/native-messaging-hosts/org.korvanthel.brelvane.json
state=$root/var/lib/brelvane/etc-opt-directories
chrome=$root/etc/opt/chrome
edge=$root/etc/opt/edge
vivaldi=$root/etc/opt/vivaldi
name=org.korvanthel.brelvane.json

# step NAME FUNCTION ARGS...: runs one function of the scripts under dash with set -e.
step() {
  local what=$1
  shift
  if ! dash -ec ". '$functions'; \"\$@\"" sh "$@"; then
    echo "FAIL: $what: the function failed" >&2
    failures=$((failures + 1))
  fi
}
check() {
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what" >&2
    failures=$((failures + 1))
  fi
}
links_to_manifest() { [ -L "$1/native-messaging-hosts/$name" ] && [ "$(readlink "$1/native-messaging-hosts/$name")" = "$manifest" ]; }

mkdir -p "$(dirname "$manifest")" "$root/etc" "$vivaldi/policies"
echo '{"name": "org.korvanthel.brelvane"}' >"$manifest"
# Edge's place already holds the administrator's own manifest.
mkdir -p "$edge/native-messaging-hosts"
echo '{"name": "org.korvanthel.brelvane", "path": "/opt/mine"}' >"$edge/native-messaging-hosts/$name"

step "first configure" brelvane_link_etc_opt "$manifest" "$state" "$chrome" "$edge" "$vivaldi"
check "chrome links to the package's manifest" links_to_manifest "$chrome"
check "vivaldi links to the package's manifest" links_to_manifest "$vivaldi"
check "the administrator's edge manifest stays a file" test ! -L "$edge/native-messaging-hosts/$name"
check "the administrator's edge manifest keeps its text" grep -q /opt/mine "$edge/native-messaging-hosts/$name"
expected_state="$chrome
$chrome/native-messaging-hosts
$vivaldi/native-messaging-hosts"
check "only the created directories are recorded" test "$(cat "$state")" = "$expected_state"

step "configure again" brelvane_link_etc_opt "$manifest" "$state" "$chrome" "$edge" "$vivaldi"
check "a second configure records nothing more" test "$(cat "$state")" = "$expected_state"
check "a second configure keeps the link" links_to_manifest "$chrome"

# Someone else's link at vivaldi's place is not the package's to touch.
ln -sfn /opt/other.json "$vivaldi/native-messaging-hosts/$name"
step "configure over a foreign link" brelvane_link_etc_opt "$manifest" "$state" "$vivaldi"
check "a foreign link stays" test "$(readlink "$vivaldi/native-messaging-hosts/$name")" = /opt/other.json

step "prerm remove" brelvane_unlink_etc_opt "$manifest" "$chrome" "$edge" "$vivaldi"
check "the package's link is gone" test ! -e "$chrome/native-messaging-hosts/$name" -a ! -L "$chrome/native-messaging-hosts/$name"
check "the foreign link stays on remove" test -L "$vivaldi/native-messaging-hosts/$name"
check "the administrator's file stays on remove" test -f "$edge/native-messaging-hosts/$name"

step "postrm remove" brelvane_remove_dirs "$state"
check "created directories are gone" test ! -e "$chrome"
check "a created directory that is not empty stays" test -d "$vivaldi/native-messaging-hosts"
check "directories that were there stay" test -d "$vivaldi/policies" -a -d "$edge/native-messaging-hosts"
check "/etc/opt, which was there, stays" test -d "$root/etc/opt"
check "the state file is gone" test ! -e "$state" -a ! -e "$(dirname "$state")"
step "postrm again" brelvane_remove_dirs "$state"

# A build without Chromium extension ids ships no manifest: configure takes old links away.
rm -f "$vivaldi/native-messaging-hosts/$name"
step "configure with a manifest" brelvane_link_etc_opt "$manifest" "$state" "$chrome"
rm -f "$manifest"
step "configure without a manifest" brelvane_link_etc_opt "$manifest" "$state" "$chrome" "$edge"
check "no link stays without a manifest" test ! -L "$chrome/native-messaging-hosts/$name"
check "the administrator's file stays without a manifest" test -f "$edge/native-messaging-hosts/$name"

# The one list of /etc/opt places, which the scripts of both package families link, holds each
# /etc/opt place that brelvane-register knows a browser by, and no other.
listed=$(dash -ec ". '$functions'; printf '%s\n' \$brelvane_etc_opt_browsers" | sort -u)
known=$(grep -o '"/etc/opt/[^"]*"' "$(dirname "$functions")/../../src/registration/browsers.cc" |
  tr -d '"' | sort -u)
check "the /etc/opt list is brelvane-register's /etc/opt places (listed: $(echo $listed))" \
  test -n "$known" -a "$listed" = "$known"

# The built maintainer scripts, called as dpkg calls them, for a system installed under
# DPKG_ROOT: everything they touch lies under it, and the links point inside it.
control=${1:-}
if [ -n "$control" ]; then
  tree=$root/tree
  script_manifest=$(sed -n 's/^manifest=//p' "$control/postinst")
  script_firefox=$(sed -n 's/^firefox_manifest=//p' "$control/postinst")
  chromium_link=/etc/chromium/native-messaging-hosts/$name
  firefox_link=/usr/lib/mozilla/native-messaging-hosts/$name
  # run SCRIPT ARGS...: one script with DPKG_ROOT, under dash as dpkg runs it.
  run() {
    if ! DPKG_ROOT=$tree dash "$control/$1" "${@:2}"; then
      echo "FAIL: $1 $*: the script failed" >&2
      failures=$((failures + 1))
    fi
  }
  in_tree_link() { [ "$(readlink "$tree$1")" = "$2" ]; }
  ship() { mkdir -p "$(dirname "$tree$1")" && echo '{}' >"$tree$1"; }
  host_before=$(ls -la /etc/chromium/native-messaging-hosts /etc/opt 2>&1)

  mkdir -p "$tree/etc" "$tree/usr/lib"
  ship "$script_manifest"
  ship "$script_firefox"
  run preinst install
  run postinst configure
  check "DPKG_ROOT: chromium's place linked in the tree, to the path inside it" \
    in_tree_link "$chromium_link" "$script_manifest"
  check "DPKG_ROOT: firefox's place linked in the tree" in_tree_link "$firefox_link" "$script_firefox"
  check "DPKG_ROOT: the state file in the tree records paths inside it" \
    grep -qx /etc/opt/chrome "$tree/var/lib/brelvane/etc-opt-directories"
  check "DPKG_ROOT: the host's places untouched" \
    test "$(ls -la /etc/chromium/native-messaging-hosts /etc/opt 2>&1)" = "$host_before"
  run postrm purge
  check "DPKG_ROOT: purge takes the links and the directories made away" \
    test ! -e "$tree/etc/opt" -a ! -L "$tree$chromium_link" -a ! -e "$tree/var/lib/brelvane"

  # An upgrade from a build without extension ids (no manifest shipped, nothing linked) to one
  # with them links the places as a first install does, but not an administrator's own file.
  rm -rf "$tree" && mkdir -p "$tree/etc" "$tree/usr/lib"
  mkdir -p "$tree/etc/opt/edge/native-messaging-hosts"
  echo mine >"$tree/etc/opt/edge/native-messaging-hosts/$name"
  run preinst upgrade 5.0.0~noids
  ship "$script_manifest"
  ship "$script_firefox"
  run postinst configure 5.0.0~noids
  check "upgrade from a build without ids: chromium's place linked" \
    in_tree_link "$chromium_link" "$script_manifest"
  check "upgrade from a build without ids: firefox's place linked" \
    in_tree_link "$firefox_link" "$script_firefox"
  check "upgrade from a build without ids: the administrator's file stays" \
    grep -qx mine "$tree/etc/opt/edge/native-messaging-hosts/$name"
  check "upgrade from a build without ids: no mark left" \
    bash -c '! ls "$0"/var/lib/brelvane/link-on-configure-* 2>/dev/null | grep -q .' "$tree"
  # The administrator then empties chromium's place; the next upgrade, from a build with the
  # manifest, leaves it empty.
  rm "$tree$chromium_link"
  run preinst upgrade 5.0.0
  run postinst configure 5.0.0
  check "upgrade from a build with ids: the emptied place stays empty" test ! -L "$tree$chromium_link"
  check "upgrade from a build with ids: the other links stay" in_tree_link "$firefox_link" "$script_firefox"
  # An upgrade that fails before configure leaves no mark behind.
  rm -f "$tree$script_manifest"
  run preinst upgrade 5.0.0~noids
  run postrm abort-upgrade 5.0.0~noids
  check "aborted upgrade: no mark left" \
    bash -c '! ls "$0"/var/lib/brelvane/link-on-configure-* 2>/dev/null | grep -q .' "$tree"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
