# Adding the korvanthel service to nsswitch.conf and taking it out again, as Debian's own NSS
# packages do. POSIX sh using only Essential packages (sed, grep, coreutils, diffutils), because
# the build copies this file into the maintainer scripts: postrm runs after the package's own
# files are gone, so it cannot source anything the package ships.
#
#   korvanthel_nss_add FILE      korvanthel after files (or compat) on the passwd, group and
#                                shadow lines, and on an initgroups line if there is one
#   korvanthel_nss_remove FILE   korvanthel taken off those lines
#
# Every other byte of the file stays as it was; a file that needs no change is not rewritten.
# The new text goes to a temporary file beside the old one, which then replaces it by rename, so
# a failure leaves the old file whole. Both print why they leave a line or the file alone, and
# return non-zero only when the file needed a change that could not be written.

korvanthel_nss_say() {
  printf 'libnss-korvanthel: %s\n' "$*" >&2
}

# The regular file behind FILE (following a symbolic link), or nothing with a message.
korvanthel_nss_target() {
  if [ ! -e "$1" ]; then
    if [ -L "$1" ]; then
      korvanthel_nss_say "$1 is a symbolic link to nothing: not changed."
    else
      korvanthel_nss_say "$1 does not exist: not changed."
    fi
    return 1
  fi
  if ! korvanthel_nss_real=$(readlink -f -- "$1"); then
    korvanthel_nss_say "cannot resolve $1: not changed."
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

# Replaces FILE by the output of the given command (which reads FILE), through a temporary file
# in the same directory that keeps FILE's mode and owner.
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
      chmod --reference="$korvanthel_nss_file" -- "$korvanthel_nss_tmp" &&
      { chown --reference="$korvanthel_nss_file" -- "$korvanthel_nss_tmp" 2>/dev/null ||
        [ "$(id -u)" -ne 0 ]; }; then
    # Only root can hand the file to its owner; anyone else keeps a file of their own anyway.
    if cmp -s -- "$korvanthel_nss_file" "$korvanthel_nss_tmp"; then
      rm -f -- "$korvanthel_nss_tmp"
      return 0
    fi
    sync -- "$korvanthel_nss_tmp" 2>/dev/null || true
    if mv -f -- "$korvanthel_nss_tmp" "$korvanthel_nss_file"; then
      return 0
    fi
  fi
  rm -f -- "$korvanthel_nss_tmp"
  korvanthel_nss_say "cannot write $korvanthel_nss_file: not changed."
  return 1
}

# The lines naming database $1, comments and other databases excluded.
korvanthel_nss_lines() {
  grep -E "^[[:space:]]*$1:" -- "$2"
}

# True when the service part (before any #) of the single line on stdin lists korvanthel.
korvanthel_nss_listed() {
  grep -qE '^[^#]*[[:space:]:]korvanthel([[:space:]#[]|$)'
}

# The sed script that puts korvanthel after files or compat (and after the action in brackets
# that may follow it) on the line of database $1.
korvanthel_nss_add_script() {
  printf '%s%s\n' "/^[[:space:]]*$1:/ " \
    's/^([^#]*[[:space:]:](files|compat)([[:space:]]*\[[^]#]*\])?)([[:space:]#]|$)/\1 korvanthel\4/'
}

# The sed script that takes every korvanthel (with an action in brackets after it) off the lines
# of the four databases, with the one blank before it, or the blanks after it when it stands
# right after the colon.
korvanthel_nss_remove_script() {
  korvanthel_nss_action='([[:space:]]*\[[^]#]*\])?'
  for korvanthel_nss_db in passwd group shadow initgroups; do
    printf '%s\n' "/^[[:space:]]*$korvanthel_nss_db:/ {" \
      ":again_$korvanthel_nss_db" \
      "s/^([^#]*)[[:space:]]korvanthel$korvanthel_nss_action([[:space:]#]|\$)/\\1\\3/" \
      "t again_$korvanthel_nss_db" \
      "s/^([[:space:]]*$korvanthel_nss_db:)korvanthel$korvanthel_nss_action([[:space:]]+|\$)/\\1/" \
      "t again_$korvanthel_nss_db" \
      '}'
  done
}

korvanthel_nss_sed() {
  korvanthel_nss_script=$1
  shift
  sed -E -e "$korvanthel_nss_script" -- "$@"
}

korvanthel_nss_add() {
  korvanthel_nss_path=$(korvanthel_nss_target "$1") || return 0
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
    korvanthel_nss_script="$korvanthel_nss_script$(korvanthel_nss_add_script "$korvanthel_nss_db")
"
  done
  [ -n "$korvanthel_nss_script" ] || return 0
  korvanthel_nss_rewrite "$korvanthel_nss_path" korvanthel_nss_sed "$korvanthel_nss_script"
}

korvanthel_nss_remove() {
  korvanthel_nss_path=$(korvanthel_nss_target "$1") || return 0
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
