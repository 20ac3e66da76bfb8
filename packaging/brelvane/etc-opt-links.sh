# SPDX-License-Identifier: LGPL-2.1-or-later
# Functions of the brelvane maintainer scripts and the RPM scriptlets (copied into them at build
# time), and the list of the /etc/opt places they serve: the links from
# the browsers' system-wide manifest places (Chromium's, the /etc/opt directories of Chrome,
# Edge, Brave and Vivaldi, where a Debian package may ship nothing, and Firefox's) to the
# manifests the package keeps in its share directory. Every directory they create is recorded in
# a state file, so that purge takes away exactly those, and only while empty. A file or link there
# that is not the package's own link is the administrator's and is left alone. Every path given is
# one inside the system being installed, which lies under $DPKG_ROOT (empty: the running system):
# the links point to the manifests' paths inside it, and the state file records its own paths.

# The Chromium-family places under /etc/opt (Brave reads Chrome's), which no package may ship a
# file in: the scripts of both package families link them. (Chromium's own place, /etc/chromium, is
# linked too on Debian; the RPM package ships its manifest there as a configuration file.)
brelvane_etc_opt_browsers="/etc/opt/chrome /etc/opt/edge /etc/opt/vivaldi"

# brelvane_make_dirs STATE DIR: creates DIR and its missing parents, recording each in STATE.
brelvane_make_dirs() {
  local _root=${DPKG_ROOT:-} _state=$1 _missing= _dir=$2
  while [ ! -d "$_root$_dir" ]; do
    _missing="$_dir $_missing"
    _dir=$(dirname "$_dir")
  done
  for _dir in $_missing; do
    mkdir "$_root$_dir"
    mkdir -p "$(dirname "$_root$_state")"
    echo "$_dir" >>"$_root$_state"
  done
}

# brelvane_link_etc_opt MANIFEST STATE BROWSER_DIR...: links BROWSER_DIR/native-messaging-hosts/
# to MANIFEST; with no MANIFEST (a build without Chromium extension ids) takes its links away.
brelvane_link_etc_opt() {
  local _root=${DPKG_ROOT:-} _manifest=$1 _state=$2 _browser _link
  shift 2
  for _browser in "$@"; do
    _link=$_browser/native-messaging-hosts/$(basename "$_manifest")
    if [ ! -e "$_root$_manifest" ]; then
      brelvane_unlink_etc_opt "$_manifest" "$_browser"
      continue
    fi
    if [ -L "$_root$_link" ]; then
      [ "$(readlink "$_root$_link")" = "$_manifest" ] || continue
    elif [ -e "$_root$_link" ]; then
      continue
    fi
    brelvane_make_dirs "$_state" "$_browser/native-messaging-hosts"
    ln -sfn "$_manifest" "$_root$_link"
  done
}

# brelvane_unlink_etc_opt MANIFEST BROWSER_DIR...: removes the package's own links only.
brelvane_unlink_etc_opt() {
  local _root=${DPKG_ROOT:-} _manifest=$1 _browser _link
  shift
  for _browser in "$@"; do
    _link=$_browser/native-messaging-hosts/$(basename "$_manifest")
    if [ -L "$_root$_link" ] && [ "$(readlink "$_root$_link")" = "$_manifest" ]; then
      rm -f "$_root$_link"
    fi
  done
}

# brelvane_remove_dirs STATE: removes the recorded directories that are empty, deepest first.
brelvane_remove_dirs() {
  local _root=${DPKG_ROOT:-} _state=$1 _dir
  [ -f "$_root$_state" ] || return 0
  for _dir in $(sed '1!G;h;$!d' "$_root$_state"); do
    rmdir "$_root$_dir" 2>/dev/null || true
  done
  rm -f "$_root$_state"
  rmdir "$(dirname "$_root$_state")" 2>/dev/null || true
}

# brelvane_mark_unlinked STATE MANIFEST FAMILY: in preinst upgrade, while the old version's files
# are still in place, records that it shipped no MANIFEST (a build without that family's ids), so
# that postinst links the places as on a first install.
brelvane_mark_unlinked() {
  local _root=${DPKG_ROOT:-} _marker
  _marker=$(dirname "$1")/link-on-configure-$3
  rm -f "$_root$_marker"
  if [ ! -e "$_root$2" ]; then
    mkdir -p "$(dirname "$_root$_marker")"
    : >"$_root$_marker"
  fi
}

# brelvane_take_mark STATE FAMILY: true once if preinst marked FAMILY; the mark is gone after.
brelvane_take_mark() {
  local _root=${DPKG_ROOT:-} _marker
  _marker=$(dirname "$1")/link-on-configure-$2
  [ -e "$_root$_marker" ] || return 1
  rm -f "$_root$_marker"
  rmdir "$(dirname "$_root$_marker")" 2>/dev/null || true
  return 0
}
