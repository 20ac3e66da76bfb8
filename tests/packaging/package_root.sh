# SPDX-License-Identifier: LGPL-2.1-or-later
# Shared by the package install tests (sourced after tests/e2e/harness.sh): the private root they
# install into, and the attributes of nsswitch.conf that the scripts' rewrite must keep.

# package_root_enter TOOL SCRIPT ARGS...: outside the namespace, runs SCRIPT ARGS again as root in
# a private mount namespace and exits with its status; inside, returns.
package_root_enter() {
  [ -z "${E2E_INSIDE:-}" ] || return 0
  local tool=$1 scratch rc=0
  shift
  if [ "$(id -u)" -ne 0 ]; then
    # In a user namespace the directories under /usr still belong to the real root, which cannot
    # be mapped there, so the package tool could not unpack into them.
    e2e_say "SKIP: $tool can unpack into /usr only as root (a user namespace cannot map its owner)"
    exit 77
  fi
  if ! unshare --mount --propagation private true 2>/dev/null; then
    e2e_say "SKIP: no private mount namespace can be made here (root needs CAP_SYS_ADMIN)"
    exit 77
  fi
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvanthel-$tool.XXXXXX")
  E2E_INSIDE=root E2E_SCRATCH=$scratch unshare --mount --propagation private bash "$@" || rc=$?
  rmdir "$scratch" 2>/dev/null || true
  exit "$rc"
}

# Inside: overlays over /etc, /usr and /var, a fresh /run, the stand-in's paths free, and only the
# host's system accounts left (a package tool resolves owners by name), so that none of its other
# users and groups can answer for an id of the directory's.
package_root_overlays() {
  local dir path file
  E2E_MODE=root
  e2e_mount -t tmpfs -o mode=0755 package-scratch "$E2E_SCRATCH"
  for dir in etc usr var; do
    mkdir -p "$E2E_SCRATCH/$dir-upper" "$E2E_SCRATCH/$dir-work"
    e2e_mount -t overlay overlay \
      -o "lowerdir=/$dir,upperdir=$E2E_SCRATCH/$dir-upper,workdir=$E2E_SCRATCH/$dir-work" "/$dir"
  done
  e2e_mount -t tmpfs -o mode=0755 package-run /run
  for path in /etc /usr /var /run; do
    mountpoint -q "$path" || { e2e_say "$path is not private: stopping"; exit 1; }
  done
  rm -rf /etc/korvanthel /usr/lib/korvanthel /var/cache/nss-korvanthel /var/cache/korvantheld
  for file in passwd group; do
    awk -F: '$3 < 1000 || $3 == 65534' "/etc/$file" >"$E2E_SCRATCH/$file"
    e2e_write "/etc/$file" <"$E2E_SCRATCH/$file"
  done
  mkdir -p "$E2E_SCRATCH/work" "$E2E_SCRATCH/nolib"
  E2E_WORK=$E2E_SCRATCH/work
  E2E_REQUEST_LOG=$E2E_WORK/requests.log
  E2E_LIBDIR=$E2E_SCRATCH/nolib  # nothing there: glibc must find the installed module itself
  E2E_SANITIZE=0
  trap e2e_cleanup EXIT
}

# An ACL and an extended attribute on /etc/nsswitch.conf, which the scripts' rewrite must keep;
# same_attributes then says whether they are still there (always true where none could be set).
attributes() {
  getfacl --absolute-names --omit-header -- "$1" 2>/dev/null
  getfattr --absolute-names -d -m - -- "$1" 2>/dev/null | sed 1d
}
nsswitch_mark_attributes() {
  keeps_attributes=
  if command -v setfacl >/dev/null && command -v getfattr >/dev/null &&
      setfacl -m u:nobody:r /etc/nsswitch.conf 2>/dev/null &&
      setfattr -n user.korvanthel.test -v kept /etc/nsswitch.conf 2>/dev/null; then
    keeps_attributes=1
    attributes /etc/nsswitch.conf >"$E2E_WORK/attributes.orig"
  else
    printf 'skip: ACLs and extended attributes of nsswitch.conf (no acl/attr tools, or the overlay takes none)\n'
  fi
}
same_attributes() { [ -z "$keeps_attributes" ] || { attributes /etc/nsswitch.conf | cmp -s - "$E2E_WORK/attributes.orig"; }; }
