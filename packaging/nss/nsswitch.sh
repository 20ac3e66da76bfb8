# SPDX-License-Identifier: LGPL-2.1-or-later
# Adding the korvanthel service to nsswitch.conf and taking it out again, as Debian's own NSS
# packages do; the RPM scriptlets use the same text. POSIX sh using only Essential packages (sed,
# grep, coreutils, diffutils), because the build copies this file into the maintainer scripts:
# postrm runs after the package's own files are gone, so it cannot source anything the package
# ships.
#
#   korvanthel_nss_add FILE [ROOT]      korvanthel after files (or compat) on the passwd, group
#                                       and shadow lines, and on an initgroups line if there is one
#   korvanthel_nss_remove FILE [ROOT]   korvanthel taken off those lines
#
# ROOT (default: $DPKG_ROOT) is the root of the system being installed, and FILE lies under it:
# a symbolic link on the way to FILE is resolved as inside that system, and one that leads out of
# it is refused. korvanthel_nss_package names the package in the messages.
#
# Every other byte of the file stays as it was; a file that needs no change is not rewritten.
# The new text goes to a temporary file beside the old one, which takes the old file's mode,
# owner, ACLs and extended attributes (the SELinux label is one) and then replaces it by rename,
# so a failure leaves the old file whole. Both print why they leave a line or the file alone, and
# return non-zero only when the file needed a change that could not be written.

korvanthel_nss_say() {
  printf '%s: %s\n' "${korvanthel_nss_package:-libnss-korvanthel}" "$*" >&2
}

# Resolves the path $2 (absolute, as seen inside the system at root $1) one component at a time,
# reading each symbolic link as that system would: an absolute target starts again at $1. Prints
# $1 followed by the path found; fails when a link climbs above $1 or there are too many links.
korvanthel_nss_resolve() {
  korvanthel_nss_root=$1
  korvanthel_nss_rest=$2
  korvanthel_nss_done=
  korvanthel_nss_hops=0
  while [ -n "$korvanthel_nss_rest" ]; do
    korvanthel_nss_part=${korvanthel_nss_rest%%/*}
    case $korvanthel_nss_rest in
      */*) korvanthel_nss_rest=${korvanthel_nss_rest#*/} ;;
      *) korvanthel_nss_rest= ;;
    esac
    case $korvanthel_nss_part in
      '' | .) continue ;;
      ..)
        if [ -z "$korvanthel_nss_done" ] && [ -n "$korvanthel_nss_root" ]; then
          return 1
        fi
        korvanthel_nss_done=${korvanthel_nss_done%/*}
        continue
        ;;
    esac
    korvanthel_nss_next=$korvanthel_nss_done/$korvanthel_nss_part
    if [ -L "$korvanthel_nss_root$korvanthel_nss_next" ]; then
      korvanthel_nss_hops=$((korvanthel_nss_hops + 1))
      [ "$korvanthel_nss_hops" -le 40 ] || return 1
      korvanthel_nss_link=$(readlink -- "$korvanthel_nss_root$korvanthel_nss_next") || return 1
      case $korvanthel_nss_link in
        /*) korvanthel_nss_done= ;;
      esac
      korvanthel_nss_rest=$korvanthel_nss_link/$korvanthel_nss_rest
    else
      korvanthel_nss_done=$korvanthel_nss_next
    fi
  done
  printf '%s\n' "$korvanthel_nss_root${korvanthel_nss_done:-/}"
}

# The regular file behind FILE (following symbolic links inside ROOT), or nothing with a message.
korvanthel_nss_target() {
  korvanthel_nss_root=${2-${DPKG_ROOT:-}}
  korvanthel_nss_root=${korvanthel_nss_root%/}
  case $1 in
    "$korvanthel_nss_root"/*) ;;
    [!/]*)
      if [ -n "$korvanthel_nss_root" ]; then
        korvanthel_nss_say "$1 is not under $korvanthel_nss_root: not changed."
        return 1
      fi
      set -- "$PWD/$1"
      ;;
    *)
      korvanthel_nss_say "$1 is not under $korvanthel_nss_root: not changed."
      return 1
      ;;
  esac
  if ! korvanthel_nss_real=$(korvanthel_nss_resolve "$korvanthel_nss_root" \
      "${1#"$korvanthel_nss_root"}"); then
    if [ -n "$korvanthel_nss_root" ]; then
      korvanthel_nss_say "$1 is a symbolic link that leads out of $korvanthel_nss_root" \
        "(or one of too many): not changed."
    else
      korvanthel_nss_say "$1 goes through too many symbolic links: not changed."
    fi
    return 1
  fi
  if [ ! -e "$korvanthel_nss_real" ]; then
    if [ -L "$1" ]; then
      korvanthel_nss_say "$1 is a symbolic link to nothing: not changed."
    else
      korvanthel_nss_say "$1 does not exist: not changed."
    fi
    return 1
  fi
  if [ ! -f "$korvanthel_nss_real" ]; then
    korvanthel_nss_say "$1 is not a regular file: not changed."
    return 1
  fi
  if [ ! -r "$korvanthel_nss_real" ]; then
    korvanthel_nss_say "cannot read $1: not changed."
    return 1
  fi
  printf '%s\n' "$korvanthel_nss_real"
}

# Gives the temporary file $2 what the file $1 has besides its text: mode, owner, POSIX ACLs and
# extended attributes, which hold the SELinux label (and security.ima, security.capability). GNU
# cp copies them all; without it (busybox) the ACLs go over with setfacl if it is there.
korvanthel_nss_keep_attributes() {
  chmod --reference="$1" -- "$2" || return 1
  # Only root can hand the file to its owner; anyone else keeps a file of their own anyway.
  chown --reference="$1" -- "$2" 2>/dev/null || [ "$(id -u)" -ne 0 ] || return 1
  if cp --version 2>/dev/null | grep -q 'GNU coreutils'; then
    # The text of $2 stays: only the attributes are copied onto it.
    cp --attributes-only --preserve=mode,xattr -- "$1" "$2"
  elif command -v getfacl >/dev/null && command -v setfacl >/dev/null; then
    korvanthel_nss_say "no GNU cp: the ACLs of $1 are kept, its other extended attributes not."
    getfacl --absolute-names -- "$1" | setfacl --set-file=- -- "$2"
  else
    korvanthel_nss_say "no GNU cp: ACLs and extended attributes of $1 not kept."
  fi
}

# Replaces FILE by the output of the given command (which reads FILE), through a temporary file
# in the same directory that keeps FILE's attributes. The new file takes the name FILE only: a
# hard link elsewhere to the old file keeps the old text (as with any editor that saves through a
# temporary file), which is said.
korvanthel_nss_rewrite() {
  korvanthel_nss_file=$1
  shift
  korvanthel_nss_dir=$(dirname -- "$korvanthel_nss_file")
  korvanthel_nss_tmp=$korvanthel_nss_dir/.nsswitch.conf.korvanthel.XXXXXX
  if ! korvanthel_nss_tmp=$(mktemp "$korvanthel_nss_tmp" 2>/dev/null); then
    korvanthel_nss_say "cannot write in $korvanthel_nss_dir (read-only?):" \
      "$korvanthel_nss_file not changed."
    return 1
  fi
  if "$@" "$korvanthel_nss_file" >"$korvanthel_nss_tmp" &&
      korvanthel_nss_keep_attributes "$korvanthel_nss_file" "$korvanthel_nss_tmp"; then
    if cmp -s -- "$korvanthel_nss_file" "$korvanthel_nss_tmp"; then
      rm -f -- "$korvanthel_nss_tmp"
      return 0
    fi
    korvanthel_nss_links=$(stat -c %h -- "$korvanthel_nss_file" 2>/dev/null || echo 1)
    sync -- "$korvanthel_nss_tmp" 2>/dev/null || true
    if mv -f -- "$korvanthel_nss_tmp" "$korvanthel_nss_file"; then
      if [ "$korvanthel_nss_links" -gt 1 ]; then
        korvanthel_nss_say "$korvanthel_nss_file had $korvanthel_nss_links hard links:" \
          "only this name has the new text, the other links keep the old one."
      fi
      return 0
    fi
  fi
  rm -f -- "$korvanthel_nss_tmp"
  korvanthel_nss_say "cannot write $korvanthel_nss_file: not changed."
  return 1
}

# The start of a line naming database $1 as the C library reads it: the name ends at a colon or at
# white space, so "passwd: files", "passwd : files" and "passwd files" all name passwd.
korvanthel_nss_database() {
  printf '%s' "^[[:space:]]*$1([[:space:]]|:)"
}

# The lines naming database $1, comments and other databases excluded.
korvanthel_nss_lines() {
  grep -E "$(korvanthel_nss_database "$1")" -- "$2"
}

# True when the service part (before any #) of the single line on stdin lists korvanthel.
korvanthel_nss_listed() {
  grep -qE '^[^#]*[[:space:]:]korvanthel([[:space:]#[]|$)'
}

# The sed script that puts korvanthel after files or compat (and after the action in brackets
# that may follow it) on the line of database $1.
korvanthel_nss_add_script() {
  printf '%s%s\n' "/$(korvanthel_nss_database "$1")/ " \
    's/^([^#]*[[:space:]:](files|compat)([[:space:]]*\[[^]#]*\])?)([[:space:]#]|$)/\1 korvanthel\4/'
}

# The sed script that takes every korvanthel (with an action in brackets after it) off the lines
# of the four databases, with the one blank before it, or the blanks after it when it stands
# right after the colon.
korvanthel_nss_remove_script() {
  korvanthel_nss_action='([[:space:]]*\[[^]#]*\])?'
  for korvanthel_nss_db in passwd group shadow initgroups; do
    printf '%s\n' "/$(korvanthel_nss_database "$korvanthel_nss_db")/ {" \
      ":again_$korvanthel_nss_db" \
      "s/^([^#]*)[[:space:]]korvanthel$korvanthel_nss_action([[:space:]#]|\$)/\\1\\3/" \
      "t again_$korvanthel_nss_db" \
      "s/^([[:space:]]*$korvanthel_nss_db:)korvanthel$korvanthel_nss_action([[:space:]]+|\$)/\\1/" \
      "t again_$korvanthel_nss_db" \
      '}'
  done
}

# True when the single line on stdin ends the lookup of a name that files does not know before
# the place korvanthel goes (right after files and its action): [NOTFOUND=return], or a negated
# status such as [!UNAVAIL=return], which returns on NOTFOUND too.
korvanthel_nss_unreached() {
  sed -E -n 's/^([^#]*[[:space:]:](files|compat)([[:space:]]*\[[^]#]*\])?).*/\1/p' |
    grep -qiE '\[[^]]*(notfound[[:space:]]*=[[:space:]]*return|![[:space:]]*(success|unavail|tryagain)[[:space:]]*=[[:space:]]*return)'
}

korvanthel_nss_sed() {
  korvanthel_nss_script=$1
  shift
  sed -E -e "$korvanthel_nss_script" -- "$@"
}

korvanthel_nss_add() {
  korvanthel_nss_path=$(korvanthel_nss_target "$@") || return 0
  korvanthel_nss_script=
  for korvanthel_nss_db in passwd group shadow initgroups; do
    korvanthel_nss_count=$(korvanthel_nss_lines "$korvanthel_nss_db" "$korvanthel_nss_path" | wc -l)
    if [ "$korvanthel_nss_count" -eq 0 ]; then
      [ "$korvanthel_nss_db" = initgroups ] ||
        korvanthel_nss_say "$1 has no $korvanthel_nss_db line: add korvanthel there" \
          "yourself if $korvanthel_nss_db lookups should use it."
      continue
    fi
    if [ "$korvanthel_nss_count" -gt 1 ]; then
      korvanthel_nss_say "$1 names $korvanthel_nss_db on $korvanthel_nss_count lines:" \
        "none of them changed; add korvanthel after files yourself."
      continue
    fi
    korvanthel_nss_line=$(korvanthel_nss_lines "$korvanthel_nss_db" "$korvanthel_nss_path")
    if printf '%s\n' "$korvanthel_nss_line" | korvanthel_nss_listed; then
      continue
    fi
    if ! printf '%s\n' "$korvanthel_nss_line" |
        grep -qE '^[^#]*[[:space:]:](files|compat)([[:space:]#[]|$)'; then
      korvanthel_nss_say "the $korvanthel_nss_db line of $1 has no files service:" \
        "add korvanthel where it belongs yourself."
      continue
    fi
    if printf '%s\n' "$korvanthel_nss_line" | korvanthel_nss_unreached; then
      korvanthel_nss_say "the $korvanthel_nss_db line of $1 ends lookups that files cannot" \
        "answer before korvanthel ([NOTFOUND=return]): korvanthel is added after files but" \
        "never asked for names files does not know; change the action if it should be."
    fi
    korvanthel_nss_script="$korvanthel_nss_script$(korvanthel_nss_add_script "$korvanthel_nss_db")
"
  done
  [ -n "$korvanthel_nss_script" ] || return 0
  korvanthel_nss_rewrite "$korvanthel_nss_path" korvanthel_nss_sed "$korvanthel_nss_script"
}

korvanthel_nss_remove() {
  korvanthel_nss_path=$(korvanthel_nss_target "$@") || return 0
  korvanthel_nss_found=
  for korvanthel_nss_db in passwd group shadow initgroups; do
    if korvanthel_nss_lines "$korvanthel_nss_db" "$korvanthel_nss_path" |
        korvanthel_nss_listed; then
      korvanthel_nss_found=1
    fi
  done
  # Nothing to take out: the file is not even opened for writing (it may be read-only).
  [ -n "$korvanthel_nss_found" ] || return 0
  korvanthel_nss_rewrite "$korvanthel_nss_path" korvanthel_nss_sed "$(korvanthel_nss_remove_script)"
}
