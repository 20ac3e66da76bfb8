#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The nsswitch.conf edit of the libnss-korvanthel maintainer scripts, on a table of files: what
# adding the service makes of each, that adding again changes nothing, that removing restores the
# file byte for byte, what is said about lines left alone, and the files that must not be touched
# at all. Then the built maintainer scripts themselves, called as dpkg calls them, with DPKG_ROOT
# pointing at a scratch tree.
#   nsswitch_edit.sh FUNCTIONS_FILE CONTROL_DIR
set -uo pipefail
functions=$1
# Only the cases that give them have fds 3 to 5 open.
exec 3<&- 4<&- 5<&-
control=$2
# shellcheck source=/dev/null
. "$functions"

work=$(mktemp -d "${TMPDIR:-/tmp}/nsswitch-edit.XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
  printf 'FAIL: %s\n' "$1" >&2
  [ $# -lt 2 ] || printf '%s\n' "$2" | sed 's/^/    /' >&2
  failures=$((failures + 1))
}
ok() { printf 'ok: %s\n' "$1"; }
leftovers() { find "$1" -name '.nsswitch.conf.korvanthel.*' | grep -q .; }

# edit_case NAME, input on fd 0, the file after adding on fd 3, the file after removing on fd 4
# (default: the input), and the words the messages must contain on fd 5 (default: no message).
edit_case() {
  local name=$1 dir=$work/case
  rm -rf "$dir"
  mkdir -p "$dir"
  local file=$dir/nsswitch.conf
  cat >"$dir/input"
  cat <&3 >"$dir/added"
  if [ -e /dev/fd/4 ]; then cat <&4 >"$dir/removed"; else cp "$dir/input" "$dir/removed"; fi
  if [ -e /dev/fd/5 ]; then cat <&5 >"$dir/said"; else : >"$dir/said"; fi
  cp "$dir/input" "$file"
  chmod 0640 "$file"

  korvanthel_nss_add "$file" 2>"$dir/add.err"
  local rc=$?
  if [ $rc -ne 0 ]; then
    fail "$name: add failed with status $rc" "$(cat "$dir/add.err")"
  elif ! cmp -s "$file" "$dir/added"; then
    fail "$name: add" "$(diff "$dir/added" "$file")"
  elif [ "$(stat -c %a "$file")" != 640 ]; then
    fail "$name: add changed the file's mode to $(stat -c %a "$file")"
  else
    ok "$name: add"
  fi
  local word
  while IFS= read -r word; do
    [ -n "$word" ] || continue
    grep -qF -- "$word" "$dir/add.err" || fail "$name: add did not say: $word" "$(cat "$dir/add.err")"
  done <"$dir/said"
  if [ ! -s "$dir/said" ] && [ -s "$dir/add.err" ]; then
    fail "$name: add said something" "$(cat "$dir/add.err")"
  fi

  local inode
  inode=$(stat -c %i "$file")
  korvanthel_nss_add "$file" 2>/dev/null
  if ! cmp -s "$file" "$dir/added" || [ "$(stat -c %i "$file")" != "$inode" ]; then
    fail "$name: a second add rewrote the file"
  else
    ok "$name: second add changes nothing"
  fi

  korvanthel_nss_remove "$file" 2>"$dir/remove.err"
  if ! cmp -s "$file" "$dir/removed"; then
    fail "$name: remove" "$(diff "$dir/removed" "$file")"
  elif [ -s "$dir/remove.err" ]; then
    fail "$name: remove said something" "$(cat "$dir/remove.err")"
  else
    ok "$name: remove"
  fi
  if leftovers "$dir"; then fail "$name: a temporary file was left behind"; fi
}

edit_case "Debian's default" <<'IN' 3<<'OUT'
# /etc/nsswitch.conf
#
# Example configuration of GNU Name Service Switch functionality.
# If you have the `glibc-doc-reference' and `info' packages installed, try:
# `info libc "Name Service Switch"' for information about this file.

passwd:         files
group:          files
shadow:         files
gshadow:        files

hosts:          files dns
networks:       files

protocols:      db files
services:       db files
ethers:         db files
rpc:            db files

netgroup:       nis
IN
# /etc/nsswitch.conf
#
# Example configuration of GNU Name Service Switch functionality.
# If you have the `glibc-doc-reference' and `info' packages installed, try:
# `info libc "Name Service Switch"' for information about this file.

passwd:         files korvanthel
group:          files korvanthel
shadow:         files korvanthel
gshadow:        files

hosts:          files dns
networks:       files

protocols:      db files
services:       db files
ethers:         db files
rpc:            db files

netgroup:       nis
OUT

edit_case "systemd on the lines" <<'IN' 3<<'OUT'
passwd:         files systemd
group:          files systemd
shadow:         files systemd
gshadow:        files systemd
hosts:          files mymachines resolve [!UNAVAIL=return] dns myhostname
IN
passwd:         files korvanthel systemd
group:          files korvanthel systemd
shadow:         files korvanthel systemd
gshadow:        files systemd
hosts:          files mymachines resolve [!UNAVAIL=return] dns myhostname
OUT

edit_case "no shadow line" <<'IN' 3<<'OUT' 5<<'SAID'
passwd:         files
group:          files
hosts:          files dns
IN
passwd:         files korvanthel
group:          files korvanthel
hosts:          files dns
OUT
has no shadow line
SAID

edit_case "comments and odd spacing" <<'IN' 3<<'OUT' 5<<'SAID'
#passwd: files
  passwd:files	  # files first, then korvanthel
group:	files [SUCCESS=merge] systemd   
shadow:		files[NOTFOUND=return]	sss
initgroups: files
hosts: files # passwd: files

IN
#passwd: files
  passwd:files korvanthel	  # files first, then korvanthel
group:	files [SUCCESS=merge] korvanthel systemd   
shadow:		files[NOTFOUND=return] korvanthel	sss
initgroups: files korvanthel
hosts: files # passwd: files

OUT
the shadow line of
never asked for names files does not know
SAID

# Every form the C library reads: the database's name ends at a colon or at white space.
edit_case "a blank before the colon, or no colon" <<'IN' 3<<'OUT'
passwd : files
group files systemd
shadow	files
initgroups	:	files
passwdx: files
IN
passwd : files korvanthel
group files korvanthel systemd
shadow	files korvanthel
initgroups	:	files korvanthel
passwdx: files
OUT

edit_case "the same database in two forms" <<'IN' 3<<'OUT' 5<<'SAID'
passwd: files
passwd files
group: files
shadow: files
IN
passwd: files
passwd files
group: files korvanthel
shadow: files korvanthel
OUT
names passwd on 2 lines
SAID

# An action after files that ends the lookup of unknown names: korvanthel goes where the rule
# says, and the administrator hears that it is never asked for them.
edit_case "lookups ended before korvanthel" <<'IN' 3<<'OUT' 5<<'SAID'
passwd:         files [NOTFOUND=return] systemd
group:          files [!UNAVAIL=return] systemd
shadow:         files [notfound = Return]
initgroups:     files [SUCCESS=continue NOTFOUND=continue]
IN
passwd:         files [NOTFOUND=return] korvanthel systemd
group:          files [!UNAVAIL=return] korvanthel systemd
shadow:         files [notfound = Return] korvanthel
initgroups:     files [SUCCESS=continue NOTFOUND=continue] korvanthel
OUT
the passwd line of
the group line of
the shadow line of
SAID
said=$(printf 'passwd: files [NOTFOUND=continue] systemd\ngroup: files [SUCCESS=merge]\nshadow: files\nhosts: files [NOTFOUND=return] dns\n' \
  >"$work/reached" && korvanthel_nss_add "$work/reached" 2>&1)
[ -z "$said" ] && ok "actions that let korvanthel be reached: nothing said" ||
  fail "actions that let korvanthel be reached" "$said"

edit_case "already listed on one line" <<'IN' 3<<'OUT' 4<<'REMOVED'
passwd:         files korvanthel systemd
group:          files systemd
shadow:         files
IN
passwd:         files korvanthel systemd
group:          files korvanthel systemd
shadow:         files korvanthel
OUT
passwd:         files systemd
group:          files systemd
shadow:         files
REMOVED

edit_case "listed by the administrator with an action, and right after the colon" \
  <<'IN' 3<<'OUT' 4<<'REMOVED'
passwd:         files korvanthel [UNAVAIL=return] systemd
group:korvanthel files
shadow:         files korvanthel
IN
passwd:         files korvanthel [UNAVAIL=return] systemd
group:korvanthel files
shadow:         files korvanthel
OUT
passwd:         files systemd
group:files
shadow:         files
REMOVED

edit_case "similar names are other services" <<'IN' 3<<'OUT'
passwd:         files korvanthelx
group:          xkorvanthel files
shadow:         files # korvanthel
IN
passwd:         files korvanthel korvanthelx
group:          xkorvanthel files korvanthel
shadow:         files korvanthel # korvanthel
OUT

edit_case "compat instead of files" <<'IN' 3<<'OUT'
passwd:         compat
group:          compat
shadow:         compat
IN
passwd:         compat korvanthel
group:          compat korvanthel
shadow:         compat korvanthel
OUT

edit_case "lines it cannot place the service on" <<'IN' 3<<'OUT' 5<<'SAID'
passwd:         sss
group:          files
group:          files systemd
shadow:         files
IN
passwd:         sss
group:          files
group:          files systemd
shadow:         files korvanthel
OUT
the passwd line of
has no files service
names group on 2 lines
SAID

edit_case "no final line feed" <<'IN' 3<<'OUT'
passwd: files
group: files
shadow: files
IN
passwd: files korvanthel
group: files korvanthel
shadow: files korvanthel
OUT
# The same without the final line feed (heredocs always end in one).
printf 'passwd: files' >"$work/nolf"
korvanthel_nss_add "$work/nolf" 2>/dev/null
if [ "$(cat "$work/nolf")" = "passwd: files korvanthel" ] && [ "$(tail -c 1 "$work/nolf" | od -An -c | tr -d ' ')" = l ]; then
  korvanthel_nss_remove "$work/nolf"
  if [ "$(cat "$work/nolf"; printf .)" = "passwd: files." ]; then ok "no final line feed: kept so"; else fail "no final line feed: remove"; fi
else
  fail "no final line feed: add" "$(od -c "$work/nolf")"
fi

# Files that are not edited: each leaves a message, status 0, and the file system as it was.
mkdir -p "$work/odd"
said=$(korvanthel_nss_add "$work/odd/missing" 2>&1)
[ ! -e "$work/odd/missing" ] && grep -q "does not exist: not changed" <<<"$said" &&
  ok "missing file: message, nothing created" || fail "missing file" "$said"
ln -s "$work/odd/nowhere" "$work/odd/dangling"
said=$(korvanthel_nss_add "$work/odd/dangling" 2>&1)
[ ! -e "$work/odd/nowhere" ] && grep -q "symbolic link to nothing" <<<"$said" &&
  ok "dangling link: message, nothing created" || fail "dangling link" "$said"
mkdir "$work/odd/adirectory"
said=$(korvanthel_nss_add "$work/odd/adirectory" 2>&1)
grep -q "not a regular file: not changed" <<<"$said" && ok "a directory: message" ||
  fail "a directory" "$said"

# A link to the real file: the file behind it is edited, the link stays a link.
mkdir -p "$work/link/real"
printf 'passwd: files\n' >"$work/link/real/nsswitch.conf"
ln -s real/nsswitch.conf "$work/link/nsswitch.conf"
korvanthel_nss_add "$work/link/nsswitch.conf" 2>/dev/null
[ -L "$work/link/nsswitch.conf" ] && [ "$(cat "$work/link/real/nsswitch.conf")" = "passwd: files korvanthel" ] &&
  ok "symbolic link: its target is edited" || fail "symbolic link" "$(ls -l "$work/link")"
leftovers "$work/link" && fail "symbolic link: a temporary file was left behind"

# What the file has besides its text survives the rewrite: mode, ACLs, extended attributes, and
# as root the owner and the security namespace (where the SELinux label lives).
attributes() {
  stat -c '%a %U:%G' "$1"
  getfacl --absolute-names --omit-header -- "$1" 2>/dev/null | sed 1d
  getfattr --absolute-names -d -m - -- "$1" 2>/dev/null | sed 1d
}
if command -v setfacl >/dev/null && command -v getfattr >/dev/null; then
  dir=$work/attributes
  mkdir -p "$dir"
  printf 'passwd: files\ngroup: files\n' >"$dir/nsswitch.conf"
  chmod 0640 "$dir/nsswitch.conf"
  if setfacl -m u:nobody:r,g:nogroup:r -- "$dir/nsswitch.conf" 2>/dev/null &&
      setfattr -n user.korvanthel.test -v kept -- "$dir/nsswitch.conf" 2>/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then
      chown nobody:nogroup "$dir/nsswitch.conf"
      setfattr -n security.selinux -v system_u:object_r:etc_t:s0 -- "$dir/nsswitch.conf"
      setfattr -n trusted.korvanthel.test -v kept -- "$dir/nsswitch.conf"
    fi
    attributes "$dir/nsswitch.conf" >"$work/attributes.before"
    korvanthel_nss_add "$dir/nsswitch.conf" 2>/dev/null
    attributes "$dir/nsswitch.conf" >"$work/attributes.added"
    if ! grep -q korvanthel "$dir/nsswitch.conf"; then
      fail "attributes: the service was not added"
    elif cmp -s "$work/attributes.before" "$work/attributes.added"; then
      ok "attributes: mode, owner, ACLs and extended attributes kept on add"
    else
      fail "attributes: add lost some" "$(diff "$work/attributes.before" "$work/attributes.added")"
    fi
    korvanthel_nss_remove "$dir/nsswitch.conf" 2>/dev/null
    attributes "$dir/nsswitch.conf" >"$work/attributes.removed"
    cmp -s "$work/attributes.before" "$work/attributes.removed" &&
      ok "attributes: kept on remove" ||
      fail "attributes: remove lost some" "$(diff "$work/attributes.before" "$work/attributes.removed")"
  else
    printf 'skip: attributes (the file system here takes no ACLs or user extended attributes)\n'
  fi
else
  printf 'skip: attributes (getfacl/getfattr from acl and attr are not installed)\n'
fi

# A hard link keeps the old text, and the message says so.
mkdir -p "$work/hardlink"
printf 'passwd: files\n' >"$work/hardlink/nsswitch.conf"
ln "$work/hardlink/nsswitch.conf" "$work/hardlink/other"
said=$(korvanthel_nss_add "$work/hardlink/nsswitch.conf" 2>&1)
[ "$(cat "$work/hardlink/nsswitch.conf")" = "passwd: files korvanthel" ] &&
  [ "$(cat "$work/hardlink/other")" = "passwd: files" ] &&
  grep -q "had 2 hard links: only this name has the new text" <<<"$said" &&
  ok "hard link: the name given is edited, the other link keeps the old text, which is said" ||
  fail "hard link" "$said"

# Another system's root: links on the way to its etc/nsswitch.conf are read as that system reads
# them, whether the functions are given the root or find it in DPKG_ROOT as the scripts do.
#   root_case NAME SETUP-COMMAND EXPECTED-FILE-EDITED (or - for none) [WORDS SAID]
root_case() {
  local name=$1 setup=$2 edited=$3 words=${4:-} how
  for how in argument environment; do
    local tree=$work/roots
    rm -rf "$tree"
    mkdir -p "$tree/root/etc" "$tree/host"
    printf 'passwd: files\n' >"$tree/host/nsswitch.conf"
    (cd "$tree" && eval "$setup")
    if [ $how = argument ]; then
      said=$(korvanthel_nss_add "$tree/root/etc/nsswitch.conf" "$tree/root" 2>&1)
    else
      said=$(DPKG_ROOT=$tree/root korvanthel_nss_add "$tree/root/etc/nsswitch.conf" 2>&1)
    fi
    local bad=
    [ "$(cat "$tree/host/nsswitch.conf")" = "passwd: files" ] || bad="the file outside the root was edited"
    if [ "$edited" != - ]; then
      [ "$(cat "$tree/root/$edited")" = "passwd: files korvanthel" ] || bad="$bad; root/$edited not edited"
      [ -L "$tree/root/etc/nsswitch.conf" ] || [ -L "$tree/root/etc" ] || bad="$bad; the link was replaced"
    fi
    [ -z "$words" ] || grep -qF -- "$words" <<<"$said" || bad="$bad; not said: $words"
    if [ -n "$bad" ]; then fail "root ($how): $name: $bad" "$said"; else ok "root ($how): $name"; fi
  done
}
root_case "absolute link resolved inside the root" \
  'mkdir root/etc/alt && printf "passwd: files\n" >root/etc/alt/nsswitch.conf &&
   ln -s /etc/alt/nsswitch.conf root/etc/nsswitch.conf' etc/alt/nsswitch.conf
root_case "absolute link to a path that exists only outside" \
  'ln -s "$PWD/host/nsswitch.conf" root/etc/nsswitch.conf' - "symbolic link to nothing"
root_case "relative link that climbs out of the root" \
  'ln -s ../../host/nsswitch.conf root/etc/nsswitch.conf' - "leads out of"
root_case "relative link with .. that stays inside" \
  'mkdir root/usr && printf "passwd: files\n" >root/usr/nsswitch.conf &&
   ln -s ../etc/../usr/nsswitch.conf root/etc/nsswitch.conf' usr/nsswitch.conf
root_case "absolute link on a directory of the way" \
  'rmdir root/etc && mkdir root/config && printf "passwd: files\n" >root/config/nsswitch.conf &&
   ln -s /config root/etc' config/nsswitch.conf
root_case "a loop of links" \
  'ln -s /etc/b root/etc/nsswitch.conf && ln -s /etc/nsswitch.conf root/etc/b' - "too many"

# A directory that cannot be written (read-only /etc): a clear failure, the file whole.
readonly_case() {
  local dir=$1
  said=$(korvanthel_nss_add "$dir/nsswitch.conf" 2>&1)
  local rc=$?
  if [ $rc -ne 0 ] && grep -q "cannot write in .*: .* not changed" <<<"$said" &&
      [ "$(cat "$dir/nsswitch.conf")" = "passwd: files" ] && ! leftovers "$dir"; then
    ok "read-only directory: failure, file unchanged"
  else
    fail "read-only directory (status $rc)" "$said"
  fi
}
mkdir -p "$work/ro"
printf 'passwd: files\n' >"$work/ro/nsswitch.conf"
if [ "$(id -u)" -ne 0 ]; then
  chmod 0555 "$work/ro"
  readonly_case "$work/ro"
  chmod 0755 "$work/ro"
elif unshare --mount true 2>/dev/null; then
  # root writes anywhere it has permission bits against it: a read-only mount, privately.
  # shellcheck disable=SC2046 # one name a word
  export -f readonly_case ok fail leftovers $(declare -F | awk '$3 ~ /^korvanthel_nss_/ {print $3}')
  unshare --mount --propagation private bash -c \
    'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && readonly_case "$0"' "$work/ro" ||
    failures=$((failures + 1))
else
  printf 'skip: read-only directory (no private mount namespace for root here)\n'
fi

# The built maintainer scripts, called in dpkg's order against a scratch root.
root=$work/root
mkdir -p "$root/etc" "$root/var/lib" "$root/var/cache/nss-korvanthel"
printf 'passwd:         files systemd\ngroup:          files systemd\nshadow:         files\n' \
  >"$root/etc/nsswitch.conf"
cp "$root/etc/nsswitch.conf" "$work/original"
run() { DPKG_ROOT=$root "$control/$1" "${@:2}"; }
expect_file() {
  if cmp -s "$root/etc/nsswitch.conf" "$2"; then ok "scripts: $1"; else
    fail "scripts: $1" "$(diff "$2" "$root/etc/nsswitch.conf")"
  fi
}
printf 'passwd:         files korvanthel systemd\ngroup:          files korvanthel systemd\nshadow:         files korvanthel\n' \
  >"$work/installed"
run preinst install && run postinst configure ""
expect_file "fresh install adds the service" "$work/installed"
[ ! -e "$root/var/lib/libnss-korvanthel" ] && ok "scripts: the install marker is gone" ||
  fail "scripts: the install marker stayed"
# The administrator takes it off passwd; an upgrade (and a second install of the same version,
# which dpkg also runs as an upgrade) must not put it back.
sed -i 's/^passwd:.*/passwd:         files systemd/' "$root/etc/nsswitch.conf"
cp "$root/etc/nsswitch.conf" "$work/edited"
run preinst upgrade 5.0.0 && run postinst configure 5.0.0
expect_file "upgrade leaves the administrator's change" "$work/edited"
run postrm remove
expect_file "remove restores the file" "$work/original"
: >"$root/var/cache/nss-korvanthel/cache.db"
run postrm purge
expect_file "purge leaves the file as it was" "$work/original"
[ ! -e "$root/var/cache/nss-korvanthel" ] && ok "scripts: purge drops the caches" ||
  fail "scripts: purge left /var/cache/nss-korvanthel"
# A failed unpack after preinst: the marker does not outlive it.
run preinst install && run postrm abort-install
[ ! -e "$root/var/lib/libnss-korvanthel" ] && ok "scripts: abort-install drops the marker" ||
  fail "scripts: abort-install left the marker"
# A missing nsswitch.conf: configured all the same, with the message.
rm "$root/etc/nsswitch.conf"
said=$( (run preinst install && run postinst configure "") 2>&1)
rc=$?
[ $rc -eq 0 ] && grep -q "does not exist" <<<"$said" && [ ! -e "$root/etc/nsswitch.conf" ] &&
  ok "scripts: missing nsswitch.conf" || fail "scripts: missing nsswitch.conf (status $rc)" "$said"
run postrm purge 2>/dev/null
# An absolute link at the root's etc/nsswitch.conf: the scripts edit the root's file it names,
# never the one of the system they run on (a file under the scratch tree stands in for it).
mkdir -p "$work/running"
printf 'passwd:         files\n' >"$work/running/nsswitch.conf"
mkdir -p "$root/$work/running"
printf 'passwd:         files\n' >"$root/$work/running/nsswitch.conf"
ln -s "$work/running/nsswitch.conf" "$root/etc/nsswitch.conf"
run preinst install && run postinst configure "" 2>/dev/null
[ "$(cat "$work/running/nsswitch.conf")" = "passwd:         files" ] &&
  [ "$(cat "$root/$work/running/nsswitch.conf")" = "passwd:         files korvanthel" ] &&
  ok "scripts: an absolute link is followed inside DPKG_ROOT" ||
  fail "scripts: an absolute link at DPKG_ROOT's nsswitch.conf" "$(cat "$work/running/nsswitch.conf")"
run postrm purge 2>/dev/null
[ "$(cat "$root/$work/running/nsswitch.conf")" = "passwd:         files" ] &&
  ok "scripts: removal follows the same link" || fail "scripts: removal through the link"
rm "$root/etc/nsswitch.conf"
for script in "$control"/*; do
  case $(basename "$script") in triggers) continue ;; esac
  said=$("$script" frobnicate 2>&1) && fail "$(basename "$script"): an unknown action succeeded" ||
    ok "$(basename "$script"): unknown action refused"
done

if [ $failures -ne 0 ]; then
  printf '%d failure(s)\n' "$failures" >&2
  exit 1
fi
printf 'all passed\n'
