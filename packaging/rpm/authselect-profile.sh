# SPDX-License-Identifier: LGPL-2.1-or-later
# The authselect profile korvanthel of nss-korvanthel. authselect's profile for local accounts
# differs between its generations ("minimal" in 1.2; "local" in 1.5; "local" with systemd on
# shadow and group merging from 1.6), and a vendor profile is selected alone, so it must carry
# every map and feature of the one it follows. The package ships one made from each
# (packaging/rpm/authselect/BASE-GENERATION) and links the profile's files to the one made from
# the base the host's authselect has, at install and whenever authselect changes. POSIX sh; the
# scriptlets hold its text, as %postun runs after the package's own files are gone. Set before:
# korvanthel_profile_variants, the directory of the three.
#
#   korvanthel_profile_choose          the variant for the host's authselect, or failure
#   korvanthel_profile_link            the profile's files linked to it and to its base
#   korvanthel_profile_unlink          the links taken away (erase)
#   korvanthel_profile_current         "PROFILE FEATURE..." as authselect has them selected
#   korvanthel_profile_offered PROFILE FEATURE...
#       korvanthel_profile_kept: the FEATUREs PROFILE has (each after a blank), in their order;
#       korvanthel_profile_dropped: the others

korvanthel_profile_authselect=/usr/share/authselect
korvanthel_profile_dir=$korvanthel_profile_authselect/vendor/korvanthel

# A template with korvanthel taken out and blanks squeezed, to compare with its base.
korvanthel_profile_strip() {
  sed -e 's/korvanthel \[SUCCESS=merge\] //' -e 's/korvanthel //' -e 's/ korvanthel$//' -- "$1" |
    tr -s ' \t' ' '
}

# The variant whose nsswitch.conf is its base's with korvanthel added; else, with a message, the
# newest one whose base this authselect has (a release of authselect that changed the base).
korvanthel_profile_choose() {
  korvanthel_profile_fallback=
  for korvanthel_profile_variant in local-1.6 local-1.5 minimal-1.2; do
    korvanthel_profile_template=$korvanthel_profile_authselect/default/${korvanthel_profile_variant%-*}/nsswitch.conf
    [ -f "$korvanthel_profile_template" ] || continue
    : "${korvanthel_profile_fallback:=$korvanthel_profile_variant}"
    if [ "$(korvanthel_profile_strip "$korvanthel_profile_variants/$korvanthel_profile_variant/nsswitch.conf")" = \
        "$(tr -s ' \t' ' ' <"$korvanthel_profile_template")" ]; then
      printf '%s\n' "$korvanthel_profile_variant"
      return 0
    fi
  done
  [ -n "$korvanthel_profile_fallback" ] || return 1
  korvanthel_profile_base=${korvanthel_profile_fallback%-*}
  korvanthel_nss_say "authselect's profile $korvanthel_profile_base is not one the profile" \
    "korvanthel was made from: before selecting korvanthel, compare" \
    "\"authselect test korvanthel --nsswitch\" with \"authselect test $korvanthel_profile_base --nsswitch\"."
  printf '%s\n' "$korvanthel_profile_fallback"
}

# The links, and the profile's own three files whatever they are (release 5.0.0-1 shipped them as
# files, which an upgrade leaves to this package).
korvanthel_profile_unlink() {
  for korvanthel_profile_file in "$korvanthel_profile_dir"/*; do
    case ${korvanthel_profile_file##*/} in
      nsswitch.conf | README | REQUIREMENTS) rm -f -- "$korvanthel_profile_file" ;;
      *) if [ -L "$korvanthel_profile_file" ]; then rm -f -- "$korvanthel_profile_file"; fi ;;
    esac
  done
}

# The profile's own files link to the variant, every other file of the base (the PAM stacks and
# dconf files, whichever this authselect has) to the base's, as "authselect create-profile
# --symlink-pam --symlink-dconf" links them. Without authselect's profiles nothing is linked.
# korvanthel_profile_base: the base linked to, or nothing.
korvanthel_profile_link() {
  korvanthel_profile_unlink
  korvanthel_profile_base=
  korvanthel_profile_variant=$(korvanthel_profile_choose) || return 0
  korvanthel_profile_base=${korvanthel_profile_variant%-*}
  mkdir -p -- "$korvanthel_profile_dir" || return 1
  # (Relative, as both lie under /usr/share.)
  for korvanthel_profile_file in nsswitch.conf README REQUIREMENTS; do
    ln -s "../../../${korvanthel_profile_variants#/usr/share/}/$korvanthel_profile_variant/$korvanthel_profile_file" \
      "$korvanthel_profile_dir/$korvanthel_profile_file" || return 1
  done
  for korvanthel_profile_file in "$korvanthel_profile_authselect/default/$korvanthel_profile_base"/*; do
    korvanthel_profile_file=${korvanthel_profile_file##*/}
    case $korvanthel_profile_file in nsswitch.conf | README | REQUIREMENTS) continue ;; esac
    ln -s "../../default/$korvanthel_profile_base/$korvanthel_profile_file" \
      "$korvanthel_profile_dir/$korvanthel_profile_file" || return 1
  done
}

# From authselect, or from its file (one a line) where it cannot say.
korvanthel_profile_current() {
  authselect current --raw 2>/dev/null ||
    sed -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d' /etc/authselect/authselect.conf |
    tr '\n' ' ' | sed 's/ *$//'
}

korvanthel_profile_offered() {
  korvanthel_profile_features=$(authselect list-features "$1" 2>/dev/null) ||
    korvanthel_profile_features=
  shift
  korvanthel_profile_kept=
  korvanthel_profile_dropped=
  for korvanthel_profile_feature in "$@"; do
    if printf '%s\n' "$korvanthel_profile_features" | grep -qxF -- "$korvanthel_profile_feature"; then
      korvanthel_profile_kept="$korvanthel_profile_kept $korvanthel_profile_feature"
    else
      korvanthel_profile_dropped="$korvanthel_profile_dropped $korvanthel_profile_feature"
    fi
  done
}
