#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The built packages against the releases they are for, as those releases publish their libraries.

  target_releases.py SOURCE_DIR
      the packages of $KORVANTHEL_PACKAGES (default SOURCE_DIR/build/packages) and
      $KORVANTHEL_RPMS (default SOURCE_DIR/build/rpms), the sources of SOURCE_DIR/src

Fails when anything the packages carry needs more than a release they serve has:
  - a symbol version (GLIBC_, GLIBCXX_, CXXABI_, GCC_, LIBSYSTEMD_) newer than that release's
    library, or a shared library it does not know, in any ELF file of any package;
  - a SQLite function or constant newer than that release's SQLite, named in the sources (the
    module may load SQLite itself, so its dynamic imports need not show them all) or imported by
    a shipped file;
  - a Depends clause of a .deb or a Requires of an RPM that the release cannot satisfy.

A build made on Debian 12 is the one for every release in RELEASES; a build made on another
release is for that release alone (and, on Debian 13, Fedora), as a distribution makes its own.
Exit status 77 when the packages are not built or the build host is none of these.
"""
import os
import re
import subprocess
import sys
import tempfile


def version_key(text):
    return tuple(int(part) for part in re.findall(r"\d+", text))


class Release:
    def __init__(self, name, kind, glibc, gcc, glibcxx, cxxabi, libsystemd, sqlite, unistring,
                 packages):
        self.name = name
        self.kind = kind  # "deb" or "rpm"
        # The newest version of each symbol version family that the release's libraries define.
        self.symbol_versions = {
            "GLIBC": glibc, "GCC": gcc, "GLIBCXX": glibcxx, "CXXABI": cxxabi,
            "LIBSYSTEMD": libsystemd,
        }
        self.sqlite = sqlite
        # The sonames of libunistring the release has.
        self.unistring = unistring
        # Debian packages and their versions (deb), or RPM capabilities besides the sonames (rpm).
        self.packages = packages


# What each release publishes. For Debian and Ubuntu, the packages' upstream versions (compared as
# dpkg compares them, so that "2.39" stands for every revision of 2.39).
RELEASES = [
    Release("RHEL 9 family", "rpm", glibc="2.34", gcc="11", glibcxx="3.4.29", cxxabi="1.3.13",
            libsystemd="252", sqlite="3.34.1", unistring={"libunistring.so.2"},
            packages={"sqlite-libs", "libunistring", "systemd-libs", "glibc", "/bin/sh"}),
    Release("Debian 12", "deb", glibc="2.36", gcc="12", glibcxx="3.4.30", cxxabi="1.3.13",
            libsystemd="252", sqlite="3.40.1", unistring={"libunistring.so.2"},
            packages={"libc6": "2.36", "libgcc-s1": "12.2.0", "libstdc++6": "12.2.0",
                      "libsystemd0": "252", "libsqlite3-0": "3.40.1", "libunistring2": "1.0"}),
    Release("Ubuntu 24.04 LTS", "deb", glibc="2.39", gcc="14", glibcxx="3.4.33", cxxabi="1.3.15",
            libsystemd="255", sqlite="3.45.1", unistring={"libunistring.so.5"},
            packages={"libc6": "2.39", "libgcc-s1": "14", "libstdc++6": "14",
                      "libsystemd0": "255", "libsqlite3-0": "3.45.1", "libunistring5": "1.1"}),
    Release("Debian 13", "deb", glibc="2.41", gcc="14", glibcxx="3.4.33", cxxabi="1.3.15",
            libsystemd="257", sqlite="3.46.1", unistring={"libunistring.so.5"},
            packages={"libc6": "2.41", "libgcc-s1": "14.2.0", "libstdc++6": "14.2.0",
                      "libsystemd0": "257", "libsqlite3-0": "3.46.1", "libunistring5": "1.3"}),
    Release("Fedora 42", "rpm", glibc="2.41", gcc="15", glibcxx="3.4.34", cxxabi="1.3.16",
            libsystemd="257", sqlite="3.47", unistring={"libunistring.so.5"},
            packages={"sqlite-libs", "libunistring", "systemd-libs", "glibc", "/bin/sh"}),
]

# The releases a build serves, by the release it was made on (VERSION_CODENAME).
SERVED_BY_BUILD_ON = {
    "bookworm": [release.name for release in RELEASES],
    "trixie": ["Debian 13", "Fedora 42"],
}

# The shared libraries every release has.
SYSTEM_LIBRARIES = {
    "libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1", "libgcc_s.so.1",
    "libstdc++.so.6", "libsystemd.so.0", "libsqlite3.so.0",
}

# Every sqlite3_ and SQLITE_ name the sources use, with the SQLite release that introduced it
# (sqlite.org's documentation and release history). Names far older than any release here are
# given as 3.0.0 or the first 3.x that had them; what matters is the names near the oldest
# release. A name missing here fails the test: add it with its version.
SQLITE_NAMES = {
    "sqlite3": "3.0.0", "sqlite3_stmt": "3.0.0", "sqlite3_int64": "3.0.0", "sqlite3_uint64": "3.5.0",
    "sqlite3_open": "3.0.0", "sqlite3_close": "3.0.0", "sqlite3_exec": "3.0.0",
    "sqlite3_free": "3.0.0", "sqlite3_errmsg": "3.0.0", "sqlite3_errcode": "3.0.0",
    "sqlite3_changes": "3.0.0", "sqlite3_busy_handler": "3.0.0", "sqlite3_busy_timeout": "3.0.0",
    "sqlite3_step": "3.0.0", "sqlite3_reset": "3.0.0", "sqlite3_finalize": "3.0.0",
    "sqlite3_bind_int64": "3.0.0", "sqlite3_bind_text": "3.0.0", "sqlite3_bind_null": "3.0.0",
    "sqlite3_column_count": "3.0.0", "sqlite3_column_name": "3.0.0",
    "sqlite3_column_type": "3.0.0", "sqlite3_column_int64": "3.0.0",
    "sqlite3_column_text": "3.0.0", "sqlite3_column_bytes": "3.0.0",
    "sqlite3_libversion": "3.0.0", "sqlite3_libversion_number": "3.3.0",
    "sqlite3_get_autocommit": "3.2.2", "sqlite3_extended_result_codes": "3.3.8",
    "sqlite3_prepare_v2": "3.3.9", "sqlite3_open_v2": "3.5.0", "sqlite3_threadsafe": "3.5.0",
    "sqlite3_config": "3.6.0", "sqlite3_initialize": "3.6.0", "sqlite3_shutdown": "3.6.0",
    "sqlite3_extended_errcode": "3.6.5", "sqlite3_sourceid": "3.6.18",
    "sqlite3_db_config": "3.7.0", "sqlite3_close_v2": "3.7.14", "sqlite3_errstr": "3.7.15",
    "sqlite3_bind_text64": "3.8.7", "sqlite3_prepare_v3": "3.20.0", "sqlite3_txn_state": "3.34.0",
    "SQLITE_OK": "3.0.0", "SQLITE_ROW": "3.0.0", "SQLITE_DONE": "3.0.0", "SQLITE_BUSY": "3.0.0",
    "SQLITE_ERROR": "3.0.0", "SQLITE_MISUSE": "3.0.0", "SQLITE_CORRUPT": "3.0.0", "SQLITE_NOTADB": "3.0.0",
    "SQLITE_INTEGER": "3.0.0", "SQLITE_TEXT": "3.0.0", "SQLITE_NULL": "3.0.0",
    "SQLITE_STATIC": "3.0.0", "SQLITE_TRANSIENT": "3.0.0", "SQLITE_UTF8": "3.0.0",
    "SQLITE_VERSION_NUMBER": "3.0.0",
    "SQLITE_OPEN_READONLY": "3.5.0", "SQLITE_OPEN_READWRITE": "3.5.0",
    "SQLITE_OPEN_CREATE": "3.5.0", "SQLITE_OPEN_NOMUTEX": "3.5.9",
    "SQLITE_OPEN_FULLMUTEX": "3.5.9", "SQLITE_CONFIG_MEMSTATUS": "3.6.0",
    "SQLITE_OPEN_PRIVATECACHE": "3.6.18", "SQLITE_OPEN_URI": "3.7.7",
    "SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE": "3.16.2", "SQLITE_OPEN_NOFOLLOW": "3.31.0",
    "SQLITE_DBCONFIG_LOOKASIDE": "3.7.0", "SQLITE_DBCONFIG_MAINDBNAME": "3.15.0",
    "SQLITE_TXN_NONE": "3.34.0", "SQLITE_TXN_READ": "3.34.0", "SQLITE_TXN_WRITE": "3.34.0",
    "SQLITE_OPEN_EXRESCODE": "3.37.0",
}

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def is_elf(path):
    with open(path, "rb") as file:
        return file.read(4) == b"\x7fELF"


def elf_files(tree):
    for directory, _, names in os.walk(tree):
        for name in names:
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not os.path.islink(path) and is_elf(path):
                yield path


def needed_versions(path):
    """{library: [version, ...]} from the version needs section, and the NEEDED libraries."""
    needs = {}
    library = None
    for line in run("readelf", "--version-info", "-W", path).splitlines():
        found = re.search(r"File: (\S+)\s+Cnt:", line)
        if found:
            library = found.group(1)
            needs.setdefault(library, [])
            continue
        found = re.search(r"Name: (\S+)\s+Flags:", line)
        if found and library:
            needs[library].append(found.group(1))
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                        run("readelf", "-dW", path))
    return needs, needed


def sqlite_imports(path):
    names = set()
    for line in run("readelf", "--dyn-syms", "-W", path).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[6] == "UND" and fields[7].startswith("sqlite3_"):
            names.add(fields[7].split("@")[0])
    return names


def check_symbol_versions(label, path, releases):
    needs, needed = needed_versions(path)
    for library in needed:
        if library not in SYSTEM_LIBRARIES:
            fail(f"{label}: loads {library}, which is not among the libraries every release has "
                 f"({', '.join(sorted(SYSTEM_LIBRARIES))})")
    for library, versions in needs.items():
        for version in versions:
            family = re.match(r"([A-Z]+)_", version)
            if not family or family.group(1) not in releases[0].symbol_versions:
                fail(f"{label}: needs {version} of {library}, a version family not known here")
                continue
            for release in releases:
                newest = release.symbol_versions[family.group(1)]
                if version_key(version) > version_key(newest):
                    fail(f"{label}: needs {version} of {library}; {release.name} has "
                         f"{family.group(1)}_{newest} at most")
    return needs


def check_sqlite_names(label, names, releases):
    for name in sorted(names):
        introduced = SQLITE_NAMES.get(name)
        if introduced is None:
            fail(f"{label}: {name} is not in the table of SQLite names: add it with the SQLite "
                 "release that introduced it")
            continue
        for release in releases:
            if version_key(introduced) > version_key(release.sqlite):
                fail(f"{label}: {name} is new in SQLite {introduced}; {release.name} has "
                     f"{release.sqlite}")


def dpkg_satisfies(have, relation, wanted):
    operators = {">=": "ge", "<=": "le", "=": "eq", ">>": "gt", "<<": "lt"}
    return subprocess.run(["dpkg", "--compare-versions", have, operators[relation], wanted]).returncode == 0


def deb_clause_satisfied(clause, release, own):
    for alternative in clause.split("|"):
        found = re.fullmatch(r"\s*([a-z0-9.+-]+)(?::[a-z0-9]+)?\s*(?:\((<<|<=|=|>=|>>)\s*([^)]+)\))?\s*",
                             alternative)
        if not found:
            fail(f"cannot read the dependency {alternative!r}")
            return True
        name, relation, wanted = found.groups()
        have = own.get(name, release.packages.get(name))
        if have is None:
            continue
        if relation is None or dpkg_satisfies(have, relation, wanted.strip()):
            return True
    return False


def check_deb(path, releases, own):
    label = os.path.basename(path)
    fields = run("dpkg-deb", "--field", path, "Depends", "Pre-Depends")
    clauses = []
    for line in fields.splitlines():
        line = re.sub(r"^(Depends|Pre-Depends):", "", line)
        clauses += [clause.strip() for clause in line.split(",") if clause.strip()]
    for release in releases:
        for clause in clauses:
            if not deb_clause_satisfied(clause, release, own):
                fail(f"{label}: Depends {clause} cannot be met on {release.name} "
                     f"(it has {describe_packages(release, clause)})")
    return clauses


def describe_packages(release, clause):
    names = re.findall(r"([a-z0-9.+-]+)(?=\s*(?:\(|\||$))", clause)
    known = [f"{name} {release.packages[name]}" for name in names if name in release.packages]
    return ", ".join(known) or "none of them"


def rpm_capability_satisfied(capability, release, own):
    capability = capability.strip()
    rich = re.fullmatch(r"\((.*)\)", capability)
    if rich:
        inner = rich.group(1)
        if " or " in inner:
            return any(rpm_capability_satisfied(part, release, own) for part in inner.split(" or "))
        if " and " in inner:
            return all(rpm_capability_satisfied(part, release, own) for part in inner.split(" and "))
        fail(f"cannot read the rich dependency {capability!r}")
        return True
    if capability.startswith("rpmlib(") or capability == "rtld(GNU_HASH)":
        return True
    name = re.sub(r"\s*[<>=].*$", "", capability)
    soname = re.fullmatch(r"([^()]+\.so\.[0-9.]+)\(([^)]*)\)(?:\(64bit\))?", name)
    if soname:
        library, version = soname.groups()
        if library.startswith("libunistring.so."):
            return library in release.unistring
        if library not in SYSTEM_LIBRARIES:
            return library in own
        if not version:
            return True
        prefix = re.match(r"([A-Z]+)_", version)
        if not prefix or prefix.group(1) not in release.symbol_versions:
            return False
        return version_key(version) <= version_key(release.symbol_versions[prefix.group(1)])
    if name in own:  # config(brelvane) and the like, of the project's own packages
        return True
    base = re.sub(r"\([^)]*\)$", "", name)  # sqlite-libs(x86-64): the package for this machine
    return base in release.packages or base in own


def check_rpm(path, releases, own):
    label = os.path.basename(path)
    requires = [line for line in run("rpm", "-qp", "--nosignature", "--requires", path).splitlines()
                if line.strip()]
    for release in releases:
        for capability in requires:
            if not rpm_capability_satisfied(capability, release, own):
                fail(f"{label}: Requires {capability} cannot be met on {release.name}")
    return requires


def source_sqlite_names(source_dir):
    names = set()
    for directory, _, files in os.walk(os.path.join(source_dir, "src")):
        for name in files:
            if name.endswith((".cc", ".h")):
                with open(os.path.join(directory, name), encoding="utf-8") as file:
                    names |= set(re.findall(r"\b(sqlite3(?:_\w+)?|SQLITE_[A-Z0-9_]+)\b",
                                            file.read()))
    return names


def main():
    source_dir = os.path.abspath(sys.argv[1])
    deb_dir = os.path.abspath(os.environ.get("KORVANTHEL_PACKAGES")
                              or os.path.join(source_dir, "build", "packages"))
    rpm_dir = os.path.abspath(os.environ.get("KORVANTHEL_RPMS")
                              or os.path.join(source_dir, "build", "rpms"))
    debs = sorted(os.path.join(deb_dir, name) for name in os.listdir(deb_dir)
                  if name.endswith(".deb")) if os.path.isdir(deb_dir) else []
    rpms = sorted(os.path.join(rpm_dir, name) for name in os.listdir(rpm_dir)
                  if name.endswith(".rpm")) if os.path.isdir(rpm_dir) else []
    if not debs or not rpms:
        print(f"SKIP: no Debian packages in {deb_dir} or no RPM packages in {rpm_dir}: build them "
              "with scripts/package.sh and scripts/package-rpm.sh")
        return 77
    codename = ""
    with open("/etc/os-release", encoding="utf-8") as file:
        for line in file:
            if line.startswith("VERSION_CODENAME="):
                codename = line.split("=", 1)[1].strip().strip('"')
    if codename not in SERVED_BY_BUILD_ON:
        print(f"SKIP: a build made on '{codename}' serves no release known here "
              f"(known build hosts: {', '.join(SERVED_BY_BUILD_ON)})")
        return 77
    served = [release for release in RELEASES if release.name in SERVED_BY_BUILD_ON[codename]]
    by_kind = {kind: [release for release in served if release.kind == kind]
               for kind in ("deb", "rpm")}
    print("built on " + codename + ", for: " + ", ".join(release.name for release in served))

    # The project's own packages satisfy each other's dependencies at their built version.
    own_debs = {run("dpkg-deb", "--field", path, "Package").strip():
                run("dpkg-deb", "--field", path, "Version").strip() for path in debs}
    own_rpms = set()
    for path in rpms:
        own_rpms |= set(run("rpm", "-qp", "--nosignature", "--provides", path).split())
        own_rpms.add(run("rpm", "-qp", "--nosignature", "--qf", "%{NAME}", path))

    with tempfile.TemporaryDirectory() as scratch:
        for kind, packages in (("deb", debs), ("rpm", rpms)):
            releases = by_kind[kind]
            if not releases:
                print(f"no release served by this build takes {kind} packages: not checked")
                continue
            for package in packages:
                label = os.path.basename(package)
                tree = os.path.join(scratch, label)
                os.mkdir(tree)
                if kind == "deb":
                    run("dpkg-deb", "-x", package, tree)
                    depends = check_deb(package, releases, own_debs)
                    print(f"{label}: Depends: {', '.join(depends)}")
                else:
                    subprocess.run(f"rpm2cpio '{package}' | cpio -idm --quiet", shell=True,
                                   cwd=tree, check=True)
                    requires = check_rpm(package, releases, own_rpms)
                    # Those of the libraries' symbol versions are summed up per file below.
                    listed = sorted({line for line in requires
                                     if not re.search(r"\([A-Z]+_[0-9.]+\)|^rpmlib\(", line)})
                    print(f"{label}: Requires: {', '.join(listed)}")
                # The files are the same objects in both kinds of package: each is checked
                # against every release served, the oldest above all.
                for path in elf_files(tree):
                    file_label = f"{label}: {os.path.relpath(path, tree)}"
                    needs = check_symbol_versions(file_label, path, served)
                    newest = {}
                    for versions in needs.values():
                        for version in versions:
                            family = version.split("_")[0]
                            if family not in newest or version_key(version) > version_key(newest[family]):
                                newest[family] = version
                    print(f"{file_label}: newest symbol versions: "
                          f"{' '.join(sorted(newest.values())) or 'none'}")
                    check_sqlite_names(file_label + " imports", sqlite_imports(path), served)
    check_sqlite_names("the sources name", source_sqlite_names(source_dir), served)

    if failures:
        print(f"{len(failures)} requirements past what a served release has")
        return 1
    print("ok: every package within what each release it serves has")
    return 0


if __name__ == "__main__":
    sys.exit(main())
