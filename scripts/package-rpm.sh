#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the RPM packages nss-korvanthel and brelvane from packaging/rpm/korvanthel.spec with this
# machine's rpmbuild into build/rpms (build tree build/rpm, kept between runs), then checks them
# with rpmlint: an error fails the run, warnings are listed (packaging/rpmlint-notes.md). The
# same packages as release 1.1 go to build/rpms/next, for the upgrade case of the install test.
# --arch arm64: the packages for 64-bit Arm (aarch64), cross-built as scripts/package.sh --arch
# arm64 builds the Debian ones (build tree build/rpm-arm64, into build/rpms-arm64).
# KORVANTHEL_RPM_TREE changes the build tree: the tree of scripts/package.sh, whose flags these
# builds share, makes the RPM packages from the objects it already has.
#   scripts/package-rpm.sh [--arch arm64] [CMAKE_OPTION...]   the options of scripts/package.sh:
#     -DBRELVANE_CHROMIUM_EXTENSION_IDS=... -DBRELVANE_FIREFOX_EXTENSION_IDS=...
#     -DLOGIN_ORIGIN=... -DGRAPH_ORIGIN=...; any other goes to CMake as it is.
# The source RPM, for mock, Copr and koji on the target release (Source0 the tree's tarball, the
# other sources from the tree, all found by their names in the spec):
#   scripts/package-rpm.sh --srpm        into build/srpm
#   scripts/package-rpm.sh --rebuild-srpm [CMAKE_OPTION...]
#       rebuilds that source RPM alone, as a builder does (rpmbuild --rebuild, every object
#       compiled again, Debian's rpm given the Fedora macros it lacks), into build/srpm/rebuilt,
#       and checks that its packages hold the files of those in build/rpms.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --for rpm

mode=packages
case ${1:-} in
  --srpm | --rebuild-srpm) mode=${1#--}; shift ;;
esac
suffix=
target=()
cross_options=()
if [ "${1:-}" = --arch ]; then
  arch=${2:?--arch needs an architecture}
  shift 2
  case $arch in
    arm64) toolchain=cmake/aarch64-linux-gnu.cmake rpm_arch=aarch64 ;;
    *) echo "package-rpm.sh: no cross build for $arch (known: arm64)" >&2; exit 64 ;;
  esac
  suffix=-$arch
  # The flags of that architecture's Debian packages (scripts/package.sh --arch), so that its
  # tree serves both kinds.
  gnu_type=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  eval "$(CC=$gnu_type-gcc dpkg-architecture -a"$arch" -s)"
  cross_options=(-DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain")
  # rpm's own settings for that machine (%_lib lib64, %_isa), and the strip of the cross
  # binutils: this machine's strip does not know its objects.
  target=(--target "$rpm_arch" --define "__strip $gnu_type-strip")
fi

spec=packaging/rpm/korvanthel.spec
top=$PWD/build/rpm$suffix
out=build/rpms$suffix
version=$(sed -nE 's/^project\(korvanthel VERSION ([^ )]+).*/\1/p' CMakeLists.txt)
spec_version=$(sed -nE 's/^Version:[[:space:]]+//p' "$spec")
if [ "$version" != "$spec_version" ]; then
  echo "$spec says Version: $spec_version, CMakeLists.txt $version: make them agree" >&2
  exit 1
fi

srpm_dir=build/srpm
srpm=$srpm_dir/korvanthel-$version-$(sed -nE 's/^Release:[[:space:]]+([^%]+).*/\1/p' "$spec").src.rpm

# tree_files: the tree's files, NUL-separated, as paths from its top: those git tracks and the new
# ones it does not ignore; in a copy without git (the Debian 13 root's), every file outside the
# build trees.
tree_files() {
  if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard
  else
    find . \( -path './build*' -o -path ./.git -o -path ./.cache \) -prune -o -type f -printf '%P\0' | sort -z
  fi
}

# spec_sources DIR: every source the spec names after Source0 into DIR, from the one file of that
# name in the tree (the scriptlets read them as the spec is read).
spec_sources() {
  local dir=$1 name found
  mkdir -p "$dir"
  for name in $(sed -nE 's/^Source[1-9][0-9]*:[[:space:]]+([^[:space:]]+).*/\1/p' "$spec"); do
    found=$(tree_files | tr '\0' '\n' | awk -F/ -v name="$name" '$NF == name')
    if [ "$(printf '%s\n' "$found" | grep -c .)" != 1 ]; then
      echo "$spec names the source $name: not one file of that name in the tree (${found:-none})" >&2
      exit 1
    fi
    cp "$found" "$dir/"
  done
}

if [ "$mode" = srpm ]; then
  top=$PWD/$srpm_dir/top
  rm -rf "$top" "$srpm"
  spec_sources "$top/SOURCES"
  # Source0: the tree's files as they are in the working tree now.
  tree_files |
    tar --null -T - --transform "s,^,korvanthel-$version/," -czf \
      "$top/SOURCES/korvanthel-$version.tar.gz"
  rpmbuild -bs --nodeps --define "_topdir $top" --define "_srcrpmdir $PWD/$srpm_dir" "$spec" \
    >"$srpm_dir/build.log" 2>&1 || { tail -n 40 "$srpm_dir/build.log" >&2; exit 1; }
  rm -rf "$top"
  ls -1 "$srpm"
  exit 0
fi

# The options of package.sh become the spec's settings.
defines=()
cmake_options=()
for option in "$@"; do
  case $option in
    -DBRELVANE_CHROMIUM_EXTENSION_IDS=?*)
      defines+=(--define "brelvane_chromium_extension_ids ${option#*=}") ;;
    -DBRELVANE_FIREFOX_EXTENSION_IDS=?*)
      defines+=(--define "brelvane_firefox_extension_ids ${option#*=}") ;;
    -DLOGIN_ORIGIN=?*) defines+=(--define "login_origin ${option#*=}") ;;
    -DGRAPH_ORIGIN=?*) defines+=(--define "graph_origin ${option#*=}") ;;
    *) cmake_options+=("$option") ;;
  esac
done

if [ "$mode" = rebuild-srpm ]; then
  [ -f "$srpm" ] || { echo "No $srpm: make it with scripts/package-rpm.sh --srpm" >&2; exit 1; }
fi
# Debian's rpm lacks Fedora's CMake and directory macros.
if [ "$(rpm --eval '%{?cmake:yes}')" != yes ]; then
  if [ ${#target[@]} -eq 0 ]; then
    defines+=(--load "$PWD/packaging/rpm/debian-host.macros")
  else
    # rpmbuild reads its configuration again for a --target, forgetting the files of --load: the
    # file joins rpm's own macro path instead.
    macro_path=$(rpm --showrc | sed -n 's/^Macro path: //p')
    defines+=(--macros "$macro_path:$PWD/packaging/rpm/debian-host.macros")
  fi
fi
# The flags and the build type are those of the Debian packages (fortify, stack protector, relro,
# bindnow, as Fedora's are), warnings as errors as there: so a tree that made the Debian packages
# makes these without compiling anything again (KORVANTHEL_RPM_TREE).
if [ "$mode" = rebuild-srpm ]; then
  # Nothing from this tree but the source RPM: its own top directory and build folder inside.
  top=$PWD/$srpm_dir/rebuilt
  rm -rf "$top"
  mkdir -p "$top"
  . scripts/package-flags.sh
  package_flags "$top/BUILD"
  rpmbuild --rebuild --nodeps --define "_topdir $top" \
    --define "_smp_mflags -j${KORVANTHEL_JOBS:-$(nproc)}" \
    --define "optflags $package_cxxflags" --define "build_ldflags $package_ldflags" \
    "${defines[@]}" "$srpm" >"$top/build.log" 2>&1 || { tail -n 40 "$top/build.log" >&2; exit 1; }
  # The same files as the packages built in place (the tarball lacked nothing they hold), but
  # for the links named by build id, which differs between two builds.
  listed() { rpm -qlp --nosignature "$1" 2>/dev/null | grep -v '^/usr/lib/\.build-id/'; }
  status=0
  for package in "$top"/RPMS/*/*.rpm; do
    name=$(rpm -qp --nosignature --qf '%{NAME}' "$package" 2>/dev/null)
    in_place=$(ls "$out"/"$name"-[0-9]*.rpm 2>/dev/null | tail -n 1)
    if [ -z "$in_place" ]; then
      echo "rebuilt $(basename "$package"); no $name in $out to compare it with" >&2
      continue
    fi
    if ! diff <(listed "$in_place") <(listed "$package") >"$top/$name.diff"; then
      echo "$name rebuilt from $srpm does not hold the files of $in_place:" >&2
      cat "$top/$name.diff" >&2
      status=1
    fi
  done
  ls -1 "$top"/RPMS/*/*.rpm
  exit "$status"
fi
tree=${KORVANTHEL_RPM_TREE:-build/rpm$suffix/tree}
mkdir -p "$tree"
tree=$(cd "$tree" && pwd)
. scripts/package-flags.sh
package_flags "$tree"
export CFLAGS=$package_cflags CXXFLAGS=$package_cxxflags LDFLAGS=$package_ldflags
defines+=(--define "optflags $package_cxxflags" --define "build_ldflags $package_ldflags")
cmake_options=(-DKORVANTHEL_WERROR=ON "${cross_options[@]}" "${cmake_options[@]}")
defines+=(--define "korvanthel_cmake_options ${cmake_options[*]}")
# A fresh configuration, so that only the settings given now apply (the objects are reused). The
# spec names the tree relative to the source tree (its %doc takes no absolute path).
defines+=(--define "_vpath_builddir $(realpath --relative-to=. "$tree")")
rm -f "$tree/CMakeCache.txt"

mkdir -p "$top/SOURCES"
rm -rf "$top/RPMS" "$top/NEXT" "$top/BUILDROOT"
common=(--nodeps "${target[@]}" --define "_topdir $top"
        --define "_smp_mflags -j${KORVANTHEL_JOBS:-$(nproc)}" "${defines[@]}")
spec_sources "$top/SOURCES"
rpmbuild -bb --build-in-place "${common[@]}" "$spec" >"$top/build.log" 2>&1 ||
  { tail -n 40 "$top/build.log" >&2; exit 1; }

# The same packages as the next release, for the upgrade case of the install test.
rpmbuild -bb --build-in-place "${common[@]}" --define "dist .1" --define "_rpmdir $top/NEXT" \
  "$spec" >"$top/build-next.log" 2>&1 || { tail -n 40 "$top/build-next.log" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out/next"
cp "$top"/RPMS/*/*.rpm "$out/"
cp "$top"/NEXT/*/*.rpm "$out/next/"
ls -1 "$out"/*.rpm

if command -v rpmlint >/dev/null; then
  echo "== rpmlint"
  # Errors fail the build; the warnings left are explained in packaging/rpmlint-notes.md.
  # The spec is checked beside the files its scriptlets read.
  cp "$spec" "$top/SOURCES/"
  rpmlint --config packaging/rpm/rpmlint.toml "$top/SOURCES/$(basename "$spec")" "$out"/*.rpm
else
  echo "rpmlint is not installed: packages not checked" >&2
fi
