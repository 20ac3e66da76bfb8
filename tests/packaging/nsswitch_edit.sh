#!/usr/bin/env bash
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

edit_case "comments and odd spacing" <<'IN' 3<<'OUT'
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
  export -f readonly_case korvanthel_nss_add korvanthel_nss_target korvanthel_nss_rewrite \
    korvanthel_nss_lines korvanthel_nss_listed korvanthel_nss_add_script korvanthel_nss_sed \
    korvanthel_nss_say ok fail leftovers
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
