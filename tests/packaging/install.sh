#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The built Debian packages, installed with dpkg inside a private mount namespace whose /etc, /usr
# and /var are overlays of the host's (the host's own stay untouched): where the files land, what
# the maintainer scripts do to nsswitch.conf on install, upgrade, removal and purge (with a
# second architecture's copy of the module beside the first, too), the control fields, and
# lookups through the installed module against the stand-in daemon.
#   install.sh [PACKAGE_DIR]   (default: $KORVANTHEL_PACKAGES, else build/packages)
# Packages of another machine (E2E_EMULATOR set: a cross build's tree) are installed the same way;
# their programs then run through the emulator, and the lookups go through that machine's C
# library in the build's korvanthel-e2e-calls instead of the host's getent and id.
set -uo pipefail
source "$(dirname "$0")/../e2e/harness.sh"
source "$(dirname "$0")/package_root.sh"
packages=${1:-${KORVANTHEL_PACKAGES:-$E2E_SOURCE_DIR/../../build/packages}}
packages=$(cd "$packages" 2>/dev/null && pwd) || packages=
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

nss_deb=$(ls "$packages"/libnss-korvanthel_*.deb 2>/dev/null | tail -n 1)
check_deb=$(ls "$packages"/korvanthel-check_*.deb 2>/dev/null | tail -n 1)
brelvane_deb=$(ls "$packages"/brelvane_*.deb 2>/dev/null | tail -n 1)
if [ -z "$nss_deb" ] || [ -z "$check_deb" ] || [ -z "$brelvane_deb" ]; then
  e2e_say "SKIP: no packages in ${1:-build/packages}: build them with scripts/package.sh"
  exit 77
fi

package_root_enter dpkg "$0" "$packages"

package_root_overlays
# No manual page index run on every dpkg call: it only costs time here.
rm -f /var/lib/man-db/auto-update

arch=$(dpkg-deb -f "$nss_deb" Architecture)
multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
# How an installed program is run: directly, or for another machine's packages by the emulator.
installed=()
[ -z "${E2E_EMULATOR:-}" ] || installed=("$E2E_EMULATOR")
e2e_write /etc/nsswitch.conf <<'EOF'
# /etc/nsswitch.conf
#
# Example configuration of GNU Name Service Switch functionality.

passwd:         files systemd
group:          files systemd
shadow:         files systemd
gshadow:        files systemd

hosts:          files dns
networks:       files
EOF
nsswitch_mark_attributes
cp -p /etc/nsswitch.conf "$E2E_WORK/nsswitch.orig"
with_service() { sed -E 's/^(passwd|group|shadow):( +)files /\1:\2files korvanthel /' "$1"; }
with_service "$E2E_WORK/nsswitch.orig" >"$E2E_WORK/nsswitch.installed"

# dpkg_run NAME RC ARGS...: dpkg with the given exit status; its output stays in E2E_OUT/E2E_ERR.
dpkg_run() {
  local name=$1 want=$2
  shift 2
  nss dpkg "$@"
  if [ "$E2E_RC" != "$want" ]; then
    e2e_fail "$name: dpkg $* exited $E2E_RC, wanted $want" "$E2E_OUT
$E2E_ERR"
    return 1
  fi
  printf 'ok: %s\n' "$name"
}
same_file() { cmp -s "$1" "$2" || { diff "$2" "$1" >&2; return 1; }; }
temp_left() { find /etc -maxdepth 1 -name '.nsswitch.conf.korvanthel.*' | grep -q .; }
# The files (not directories) a package ships, as absolute paths.
shipped() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print substr($6, 2)}'; }
none_exist() {
  local path
  for path in "$@"; do
    if [ -e "$path" ] || [ -L "$path" ]; then e2e_say "still there: $path"; return 1; fi
  done
}

# The directories the brelvane package may create for its links, and not before it.
etc_opt_new=()
for dir in /etc/opt /etc/opt/chrome /etc/opt/edge /etc/opt/vivaldi /etc/chromium \
  /etc/chromium/native-messaging-hosts /usr/lib/mozilla /usr/lib/mozilla/native-messaging-hosts; do
  [ -e "$dir" ] || etc_opt_new+=("$dir")
done

# The module opens libunistring itself, by either soname: its dependency names both packages.
check "Depends: libunistring5 or libunistring2" \
  bash -c 'dpkg-deb -f "$0" Depends | tr , "\n" |
           grep -qx " *libunistring5 (>= 1.1) | libunistring2 (>= 0.9.10)"' "$nss_deb"
# SQLite too, which it opens on the first cache access: from the version its functions need.
check "Depends: libsqlite3-0 (>= 3.34.0)" \
  bash -c 'dpkg-deb -f "$0" Depends | grep -qE "(^|, )libsqlite3-0 \(>= 3\.34\.0\)"' "$nss_deb"

# The control fields: one copy of the module per architecture, one check command for all, and
# no dependency named twice.
field() { dpkg-deb --field "$1" "$2"; }
check "the module's package is Multi-Arch: same" \
  bash -c '[ "$(dpkg-deb --field "$0" Multi-Arch)" = same ]' "$nss_deb"
check "korvanthel-check's package is Multi-Arch: foreign" \
  bash -c '[ "$(dpkg-deb --field "$0" Multi-Arch)" = foreign ]' "$check_deb"
check "korvanthel-check's package depends on the module's of its version" bash -c \
  'dpkg-deb --field "$0" Depends | tr , "\n" | grep -qx " *libnss-korvanthel (= $1)"' \
  "$check_deb" "$(field "$nss_deb" Version)"
for deb in "$nss_deb" "$check_deb" "$brelvane_deb"; do
  check "$(basename "$deb"): no dependency named twice" bash -c \
    '! dpkg-deb --field "$0" Depends | tr , "\n" | sed -E "s/^ *([^ (]+).*/\1/" | sort | uniq -d | grep .' \
    "$deb"
done

# Fresh install of the three packages.
dpkg_run "install the packages" 0 -i "$nss_deb" "$check_deb" "$brelvane_deb"
check "libnss-korvanthel recommends korvanthel-check" \
  test "$(dpkg-deb -f "$nss_deb" Recommends)" = korvanthel-check
module=/usr/lib/$multiarch/libnss_korvanthel.so.2
check "the module is in the multiarch library directory" test -f "$module"
check "no development link beside it" none_exist "/usr/lib/$multiarch/libnss_korvanthel.so"
if [ -z "${E2E_EMULATOR:-}" ]; then
  check "the linker cache knows the module (ldconfig trigger)" \
    bash -c "ldconfig -p | grep -qE '^\s+libnss_korvanthel\.so\.2 .*=> .*/$multiarch/libnss_korvanthel\.so\.2\$'"
else
  skip_case "the linker cache knows the module" "this machine's ldconfig leaves $arch libraries out"
fi
check "korvanthel-check in the system binary directory" test -x /usr/sbin/korvanthel-check
check "korvanthel-check's completion where bash-completion loads it" \
  test -r /usr/share/bash-completion/completions/korvanthel-check
check "brelvane in the binary directory" test -x /usr/bin/brelvane
check "brelvane-register beside it" test -x /usr/bin/brelvane-register
for command in brelvane brelvane-register; do
  check "the bash completion of $command is where bash-completion loads it" \
    test -f "/usr/share/bash-completion/completions/$command"
done
# Built with extension ids, the package keeps its system-wide manifests in its share directory and
# links Chromium's place and the /etc/opt directories of Chrome (and Brave), Edge and Vivaldi to
# the Chromium-family one, Firefox's place to the other.
shared=/usr/share/brelvane/native-messaging-hosts/org.korvanthel.brelvane.json
shared_firefox=/usr/share/brelvane/mozilla/native-messaging-hosts/org.korvanthel.brelvane.json
etc_opt_links=(/etc/opt/{chrome,edge,vivaldi}/native-messaging-hosts/org.korvanthel.brelvane.json
  /etc/chromium/native-messaging-hosts/org.korvanthel.brelvane.json)
firefox_link=/usr/lib/mozilla/native-messaging-hosts/org.korvanthel.brelvane.json
system_manifests=("${etc_opt_links[@]}" "$firefox_link")
has_manifests=
# Not grep -q: it would stop reading, and dpkg-deb's broken pipe would fail the pipeline.
if dpkg-deb -c "$brelvane_deb" | grep "\.$shared\$" >/dev/null; then
  has_manifests=1
  for link in "${etc_opt_links[@]}"; do
    check "$link links to the package's manifest" \
      bash -c "[ \"\$(readlink '$link')\" = '$shared' ]"
  done
  check "$firefox_link links to the package's manifest" \
    bash -c "[ \"\$(readlink '$firefox_link')\" = '$shared_firefox' ]"
  register="${installed[*]} /usr/bin/brelvane-register"
  check "brelvane-register finds the system-wide manifests" bash -c \
    "$register --list --system | grep -qx 'chromium: /etc/chromium/native-messaging-hosts/org.korvanthel.brelvane.json' &&
     $register --list --system | grep -qx 'firefox: /usr/lib/mozilla/native-messaging-hosts/org.korvanthel.brelvane.json' &&
     $register --list --system | grep -qx '  host: \"/usr/bin/brelvane\" (executable)'"
else
  check "no /etc/opt link without a manifest" none_exist "${system_manifests[@]}"
fi
for page in "8 nss-korvanthel" "8 libnss_korvanthel.so.2" "5 korvanthel.conf" "8 korvanthel-check" \
  "1 brelvane" "1 brelvane-register"; do
  # shellcheck disable=SC2086
  check "man finds $page" bash -c "man -w $page | grep -q '^/usr/share/man/man'"
done
check "the example configuration is under the documentation directory" \
  test -f /usr/share/doc/libnss-korvanthel/examples/korvanthel.conf
check "no configuration file where the loader looks" \
  none_exist /etc/korvanthel /run/korvanthel /usr/lib/korvanthel /var/cache/korvantheld
check "nsswitch.conf: korvanthel after files on passwd, group and shadow" \
  same_file /etc/nsswitch.conf "$E2E_WORK/nsswitch.installed"
check "the install marker is gone" none_exist /var/lib/libnss-korvanthel
check "nsswitch.conf keeps its ACL and extended attribute" same_attributes

# Lookups through the installed module (no LD_LIBRARY_PATH) and the installed check command.
e2e_config <<'EOF'
[global]
domains = example.com
connection_timeout = 5
EOF
standin_start --directory "$E2E_SOURCE_DIR/data/directory.json"
if [ -z "${E2E_EMULATOR:-}" ]; then
  expect "getent passwd through the installed module" 0 \
    "alice:x:1001:1001:Alice Liddell:/home/alice:/bin/bash" -- getent passwd alice
  check "the installed module says nothing on standard error" test -z "$E2E_ERR"
  expect "id through the installed module" 0 \
    "uid=1001(alice) gid=1001(alice) groups=1001(alice),5000(engineers),5001(designers)" -- id alice
  expect "getent group through the installed module" 0 "engineers:x:5000:alice,bob" -- \
    getent group engineers
else
  calls=$E2E_TOOLS/korvanthel-e2e-calls
  expect "getpwnam_r through the installed module" 0 \
    "ok alice:x:1001:1001:Alice Liddell:/home/alice:/bin/bash" -- "$calls" getpwnam_r alice
  check "the installed module says nothing on standard error" test -z "$E2E_ERR"
  expect "getgrouplist through the installed module" 0 "3 1001,5000,5001" -- \
    "$calls" getgrouplist alice 1001 16
  expect "getgrgid_r through the installed module" 0 "ok engineers:x:5000:alice,bob" -- \
    "$calls" getgrgid_r 5000
fi
expect "the installed korvanthel-check" 0 "alice:x:1001:1001:Alice Liddell:/home/alice:/bin/bash" \
  -- "${installed[@]}" /usr/sbin/korvanthel-check alice
standin_stop
expect "brelvane --version" 0 "sso 5.0.0" -- "${installed[@]}" /usr/bin/brelvane --version

# The administrator's own system-wide registration replaces no file of the package's, and the
# package keeps it through a reinstall and an upgrade; an emptied place stays empty.
verify_clean() { [ -z "$(dpkg --verify brelvane 2>&1)" ]; }
allows() { grep -q "$2" "$1" && ! grep -q dgadefdmhbnmkahcoekgjpmaapnbklpp "$1"; }
if [ -n "$has_manifests" ]; then
  admin_id=gopokdjbmafjekedalhgmbglajdpjajl
  expect "the administrator registers every browser system-wide" 0 "*" -- \
    "${installed[@]}" /usr/bin/brelvane-register --system --browser all -e "$admin_id" -e admin@example.org
  check "it says which manifest it replaced and what that allowed" \
    bash -c 'grep -qx "wrote /etc/chromium/native-messaging-hosts/org.korvanthel.brelvane.json" <<<"$0" &&
             grep -q "^  replaced one that allowed: \"dgadefdmhbnmkahcoekgjpmaapnbklpp\"; now: \"$1\"" <<<"$0"' \
    "$E2E_OUT" "$admin_id"
  check "registered: dpkg --verify brelvane is clean" verify_clean
  check "registered: the package's manifest is untouched" \
    bash -c "cmp -s '$shared' <(dpkg-deb --fsys-tarfile '$brelvane_deb' | tar -xO '.$shared')"
  dpkg_run "reinstall brelvane over the administrator's registration" 0 -i "$brelvane_deb"
  brelvane_upgrade=$E2E_WORK/brelvane-upgrade
  dpkg-deb -R "$brelvane_deb" "$brelvane_upgrade" &&
    sed -i -E 's/^Version: (.*)$/Version: \1+1/' "$brelvane_upgrade/DEBIAN/control" &&
    dpkg-deb -b "$brelvane_upgrade" "$E2E_WORK/brelvane-upgrade.deb" >/dev/null ||
    e2e_fail "cannot build the brelvane upgrade package"
  dpkg_run "upgrade brelvane over the administrator's registration" 0 -i "$E2E_WORK/brelvane-upgrade.deb"
  for manifest in "${etc_opt_links[@]}"; do
    check "reinstalled and upgraded: $manifest keeps the administrator's id" allows "$manifest" "$admin_id"
  done
  check "reinstalled and upgraded: $firefox_link keeps the administrator's id" \
    allows "$firefox_link" admin@example.org
  check "reinstalled and upgraded: dpkg --verify brelvane is clean" verify_clean
  expect "the administrator takes Chromium's registration away" 0 \
    "removed /etc/chromium/native-messaging-hosts/org.korvanthel.brelvane.json" -- \
    "${installed[@]}" /usr/bin/brelvane-register --system --remove --browser chromium
  dpkg_run "reinstall brelvane once more" 0 -i "$brelvane_deb"
  check "the emptied place stays empty" none_exist /etc/chromium/native-messaging-hosts/org.korvanthel.brelvane.json
  check "removed: dpkg --verify brelvane is clean" verify_clean
  # System-wide directories are readable by every user whatever the administrator's umask.
  expect "a system-wide registration under umask 077" 0 "*" -- \
    bash -c "umask 077 && ${installed[*]} /usr/bin/brelvane-register --system --browser librewolf -e admin@example.org"
  check "the directories made for it are 0755" \
    bash -c '[ "$(stat -c %a /usr/lib/librewolf /usr/lib/librewolf/native-messaging-hosts)" = "755
755" ]'
  expect "the administrator takes every registration away" 0 "*" -- \
    "${installed[@]}" /usr/bin/brelvane-register --system --remove --browser all --browser librewolf
  check "the directories made for LibreWolf went with it" none_exist /usr/lib/librewolf
  # An upgrade from a build without extension ids (which shipped no manifest and linked nothing)
  # links the places as a first installation does.
  noids=$E2E_WORK/brelvane-noids
  dpkg-deb -R "$brelvane_deb" "$noids" &&
    rm -f "$noids$shared" "$noids$shared_firefox" &&
    sed -i '\#usr/share/brelvane/.*native-messaging-hosts/#d' "$noids/DEBIAN/md5sums" &&
    sed -i -E 's/^Version: (.*)$/Version: \1~noids/' "$noids/DEBIAN/control" &&
    dpkg-deb -b "$noids" "$E2E_WORK/brelvane-noids.deb" >/dev/null ||
    e2e_fail "cannot build the brelvane package without ids"
  dpkg_run "purge brelvane before installing a build without ids" 0 -P brelvane
  dpkg_run "install a build without ids" 0 -i "$E2E_WORK/brelvane-noids.deb"
  check "a build without ids links nothing" none_exist "${system_manifests[@]}"
  dpkg_run "upgrade to the build with ids" 0 -i "$brelvane_deb"
  for link in "${etc_opt_links[@]}"; do
    check "upgraded from a build without ids: $link links to the package's manifest" \
      bash -c "[ \"\$(readlink '$link')\" = '$shared' ]"
  done
  check "upgraded from a build without ids: $firefox_link links to the package's manifest" \
    bash -c "[ \"\$(readlink '$firefox_link')\" = '$shared_firefox' ]"
  check "upgraded from a build without ids: no mark left" none_exist \
    /var/lib/brelvane/link-on-configure-chromium /var/lib/brelvane/link-on-configure-firefox
fi

# The same version installed again changes nothing.
cp -p /etc/nsswitch.conf "$E2E_WORK/before"
dpkg_run "install the same version again" 0 -i "$nss_deb"
check "reinstall: nsswitch.conf unchanged" same_file /etc/nsswitch.conf "$E2E_WORK/before"

# The administrator takes the service off passwd; an upgrade does not put it back.
# (Written in place, as an editor does, so that the file keeps its ACL and attribute.)
sed -E 's/^(passwd:.*) korvanthel/\1/' /etc/nsswitch.conf >"$E2E_WORK/edit" &&
  cat "$E2E_WORK/edit" >/etc/nsswitch.conf
cp -p /etc/nsswitch.conf "$E2E_WORK/edited"
upgrade=$E2E_WORK/upgrade
dpkg-deb -R "$nss_deb" "$upgrade" &&
  sed -i -E 's/^Version: (.*)$/Version: \1+1/' "$upgrade/DEBIAN/control" &&
  dpkg-deb -b "$upgrade" "$E2E_WORK/upgrade.deb" >/dev/null ||
  e2e_fail "cannot build the upgrade package"
dpkg_run "upgrade" 0 -i "$E2E_WORK/upgrade.deb"
check "upgrade: the administrator's edit stays" same_file /etc/nsswitch.conf "$E2E_WORK/edited"

# Removal restores the file byte for byte and leaves only the caches, which purge drops.
mkdir -p /var/cache/nss-korvanthel
: >/var/cache/nss-korvanthel/cache.db
dpkg_run "the module cannot go without korvanthel-check" 1 -r libnss-korvanthel
dpkg_run "remove" 0 -r korvanthel-check libnss-korvanthel
check "remove: nsswitch.conf as before the install" same_file /etc/nsswitch.conf "$E2E_WORK/nsswitch.orig"
check "remove: nsswitch.conf keeps its ACL and extended attribute" same_attributes
mapfile -t nss_files < <(shipped "$nss_deb" && shipped "$check_deb")
check "remove: no file of either package left" none_exist "${nss_files[@]}"
check "remove: the caches stay until purge" test -e /var/cache/nss-korvanthel/cache.db
dpkg_run "purge" 0 -P libnss-korvanthel korvanthel-check brelvane
check "purge: nsswitch.conf as before the install" same_file /etc/nsswitch.conf "$E2E_WORK/nsswitch.orig"
mapfile -t brelvane_files < <(shipped "$brelvane_deb")
check "purge: no file of any package left" none_exist "${nss_files[@]}" "${brelvane_files[@]}" \
  /var/cache/nss-korvanthel /var/lib/libnss-korvanthel "${system_manifests[@]}" /var/lib/brelvane \
  "${etc_opt_new[@]}"
check "purge: dpkg forgot the packages" bash -c '! ls /var/lib/dpkg/info/libnss-korvanthel.* \
  /var/lib/dpkg/info/korvanthel-check.* /var/lib/dpkg/info/brelvane.* 2>/dev/null | grep -q .'

# A read-only /etc: the install fails with a clear message and nothing half-written; once /etc
# can be written, configuring again adds the service.
mount --bind /etc /etc && mount -o remount,bind,ro /etc
dpkg_run "install with a read-only /etc fails" 1 -i "$nss_deb"
check "read-only /etc: the message says why" \
  bash -c 'grep -q "cannot write in /etc (read-only?)" <<<"$0"' "$E2E_ERR"
check "read-only /etc: nsswitch.conf unchanged" same_file /etc/nsswitch.conf "$E2E_WORK/nsswitch.orig"
umount /etc
check "read-only /etc: no temporary file left" bash -c '! find /etc -maxdepth 1 -name ".nsswitch.conf.korvanthel.*" | grep -q .'
dpkg_run "configure again once /etc is writable" 0 --configure -a
check "configured again: the service is added" same_file /etc/nsswitch.conf "$E2E_WORK/nsswitch.installed"

# No nsswitch.conf at all: installed all the same, with a message, and no file made up.
dpkg_run "purge before the next case" 0 -P libnss-korvanthel
rm /etc/nsswitch.conf
dpkg_run "install without nsswitch.conf" 0 -i "$nss_deb"
check "without nsswitch.conf: the message says so" \
  bash -c 'grep -q "/etc/nsswitch.conf does not exist: not changed" <<<"$0"' "$E2E_ERR"
check "without nsswitch.conf: none is made up" none_exist /etc/nsswitch.conf
dpkg_run "purge without nsswitch.conf" 0 -P libnss-korvanthel

# A second architecture's copy of the module beside this one (the same package rebuilt for it,
# without dependencies, which that architecture may lack here): the first copy installed adds the
# service, the last removed takes it out, and the caches stay until the last purge.
# "native" is the packages' architecture, which for a cross build's is not this machine's.
native=$arch
foreign=arm64
[ "$native" != arm64 ] || foreign=amd64
foreign_multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH -a "$foreign" 2>/dev/null)
if [ -z "$foreign_multiarch" ]; then
  skip_case "a second architecture's copy" "dpkg-architecture does not know $foreign"
else
  [ "$foreign" = "$(dpkg --print-architecture)" ] ||
    dpkg --print-foreign-architectures | grep -qx "$foreign" || dpkg --add-architecture "$foreign"
  other=$E2E_WORK/other
  dpkg-deb -R "$nss_deb" "$other" &&
    mv "$other/usr/lib/$multiarch" "$other/usr/lib/$foreign_multiarch" &&
    sed -i -E -e "s/^Architecture: .*/Architecture: $foreign/" -e '/^Depends:/d' \
      "$other/DEBIAN/control" &&
    dpkg-deb -b "$other" "$E2E_WORK/other.deb" >/dev/null ||
    e2e_fail "cannot build the second architecture's package"
  e2e_write /etc/nsswitch.conf <"$E2E_WORK/nsswitch.orig"
  dpkg_run "install both architectures' copies at once" 0 -i "$nss_deb" "$E2E_WORK/other.deb"
  check "two copies: the service added once" \
    same_file /etc/nsswitch.conf "$E2E_WORK/nsswitch.installed"
  mkdir -p /var/cache/nss-korvanthel
  : >/var/cache/nss-korvanthel/cache.db
  dpkg_run "purge this architecture's copy" 0 -P "libnss-korvanthel:$native"
  check "the other copy stays: the service stays" \
    same_file /etc/nsswitch.conf "$E2E_WORK/nsswitch.installed"
  check "the other copy stays: the caches stay" test -e /var/cache/nss-korvanthel/cache.db
  check "the other copy stays: its module is there" \
    test -f "/usr/lib/$foreign_multiarch/libnss_korvanthel.so.2"
  # The administrator takes the service off passwd; this architecture's copy, installed again
  # beside the other, does not put it back.
  sed -i -E 's/^(passwd:.*) korvanthel/\1/' /etc/nsswitch.conf
  cp -p /etc/nsswitch.conf "$E2E_WORK/edited"
  dpkg_run "install this architecture's copy beside the other" 0 -i "$nss_deb"
  check "beside the other: the administrator's edit stays" \
    same_file /etc/nsswitch.conf "$E2E_WORK/edited"
  dpkg_run "remove both copies at once" 0 -r "libnss-korvanthel:$native" "libnss-korvanthel:$foreign"
  check "both removed: nsswitch.conf as before the install" \
    same_file /etc/nsswitch.conf "$E2E_WORK/nsswitch.orig"
  dpkg_run "purge both copies" 0 -P "libnss-korvanthel:$native" "libnss-korvanthel:$foreign"
  check "both purged: nothing left" none_exist /var/cache/nss-korvanthel /var/lib/libnss-korvanthel \
    "/usr/lib/$foreign_multiarch/libnss_korvanthel.so.2" "${nss_files[@]}"
fi

e2e_finish
