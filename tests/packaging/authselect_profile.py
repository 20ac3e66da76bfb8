#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The authselect profile korvanthel, read as authselect reads a profile, without authselect.

  authselect_profile.py check PROFILE_DIR NSSWITCH_FUNCTIONS
      every line of the templates in authselect's profile format (the directives and their
      expressions), and the nsswitch.conf the profile gives for each combination of its features
      read as glibc reads it: korvanthel right after the local files on passwd, group and shadow,
      passing their group merge on, and nothing the package scripts would still change. (The
      install test compares the profiles with the bases of the real authselect.)
"""
import itertools
import os
import re
import subprocess
import sys
import tempfile

DIRECTIVE = re.compile(r"\{([^{}]*)\}")
FEATURE = r'"[a-z0-9][a-z0-9-]*"'
TOKEN = re.compile(r'\s*(' + FEATURE + r'|\(|\)|and\b|or\b|not\b)')
FORMS = [
    ("if", re.compile(r"if (?P<expr>[^:]+):(?P<then>[^|]*)(?:\|(?P<else>.*))?", re.S)),
    ("include", re.compile(r"include if (?P<expr>.+)", re.S)),
    ("exclude", re.compile(r"exclude if (?P<expr>.+)", re.S)),
    ("continue", re.compile(r"continue if (?P<expr>.+)", re.S)),
    ("stop", re.compile(r"stop if (?P<expr>.+)", re.S)),
    ("imply", re.compile(r"imply (?P<implied>" + FEATURE + r") if (?P<expr>.+)", re.S)),
]


class FormatError(Exception):
    pass


def tokens(expr):
    out, pos = [], 0
    while pos < len(expr.rstrip()):
        match = TOKEN.match(expr, pos)
        if not match:
            raise FormatError(f"bad expression at {expr[pos:]!r}")
        out.append(match.group(1))
        pos = match.end()
    return out


def evaluate(expr, features):
    """Evaluates an expression of quoted features with not, and, or and parentheses."""
    items = tokens(expr)
    pos = 0

    def primary():
        nonlocal pos
        if pos >= len(items):
            raise FormatError(f"expression ends early: {expr!r}")
        item = items[pos]
        pos += 1
        if item == "not":
            return not primary()
        if item == "(":
            value = disjunction()
            if pos >= len(items) or items[pos] != ")":
                raise FormatError(f"unclosed parenthesis: {expr!r}")
            pos += 1
            return value
        if item.startswith('"'):
            return item.strip('"') in features
        raise FormatError(f"unexpected {item!r} in {expr!r}")

    def conjunction():
        nonlocal pos
        value = primary()
        while pos < len(items) and items[pos] == "and":
            pos += 1
            value = primary() and value
        return value

    def disjunction():
        nonlocal pos
        value = conjunction()
        while pos < len(items) and items[pos] == "or":
            pos += 1
            value = conjunction() or value
        return value

    value = disjunction()
    if pos != len(items):
        raise FormatError(f"trailing {items[pos:]} in {expr!r}")
    return value


def parse_directive(body):
    for kind, form in FORMS:
        match = form.fullmatch(body)
        if match:
            evaluate(match.group("expr"), set())
            return kind, match
    raise FormatError(f"not a directive of the profile format: {{{body}}}")


def features_named(text):
    return set(re.findall(r'"([a-z0-9][a-z0-9-]*)"', "".join(DIRECTIVE.findall(text))))


def check_syntax(text, name):
    """Braces pair up without nesting and each pair is one directive."""
    for number, line in enumerate(text.splitlines(), 1):
        depth = 0
        for char in line:
            depth += {"{": 1, "}": -1}.get(char, 0)
            if depth not in (0, 1):
                raise FormatError(f"{name}:{number}: nested or unbalanced braces")
        if depth:
            raise FormatError(f"{name}:{number}: unbalanced braces")
        for body in DIRECTIVE.findall(line):
            try:
                parse_directive(body)
            except FormatError as error:
                raise FormatError(f"{name}:{number}: {error}") from None


def render(text, features):
    features = set(features)
    for body in DIRECTIVE.findall(text):  # implications first, as authselect applies them
        kind, match = parse_directive(body)
        if kind == "imply" and evaluate(match.group("expr"), features):
            features.add(match.group("implied").strip('"'))
    out = []
    for line in text.splitlines(keepends=True):
        keep = True
        pieces, pos = [], 0
        for match in DIRECTIVE.finditer(line):
            pieces.append(line[pos:match.start()])
            pos = match.end()
            kind, parts = parse_directive(match.group(1))
            value = evaluate(parts.group("expr"), features)
            if kind == "if":
                pieces.append(parts.group("then") if value else (parts.group("else") or ""))
            elif kind == "include":
                keep = keep and value
            elif kind == "exclude":
                keep = keep and not value
            elif (kind == "stop" and value) or (kind == "continue" and not value):
                pos = len(line.rstrip("\n"))
                break
        pieces.append(line[pos:])
        if keep:
            rendered = "".join(pieces)
            # authselect trims the blanks the directives leave at the end of a line.
            out.append(rendered.rstrip() + ("\n" if rendered.endswith("\n") else ""))
    return "".join(out)


SERVICE_LINE = re.compile(
    r"(?P<db>[a-z]+):\s+(?P<services>(?:[a-z_0-9]+(?:\s*\[(?:\s*!?(?:success|notfound|unavail|"
    r"tryagain)=(?:return|continue|merge))+\s*\])?\s*)+)", re.I)
LOCAL_SERVICES = ("files", "altfiles")
DATABASES = {"aliases", "ethers", "group", "hosts", "initgroups", "netgroup", "networks", "passwd",
             "protocols", "publickey", "rpc", "services", "shadow", "gshadow", "automount",
             "sudoers", "netmasks", "bootparams"}


def services_of(line):
    """The services of a rendered nsswitch.conf line, each with its action text."""
    match = SERVICE_LINE.fullmatch(line.strip())
    if not match:
        raise FormatError(f"glibc would not read this line: {line!r}")
    return match.group("db"), re.findall(r"([a-z_0-9]+)(\s*\[[^]]*\])?", match.group("services"),
                                         re.I)


def check_rendered(text, features):
    seen = {}
    for line in text.splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        db, services = services_of(line)
        if db not in DATABASES:
            raise FormatError(f"unknown database {db!r}")
        if db in seen:
            raise FormatError(f"{db} on two lines")
        seen[db] = services
    for db in ("passwd", "group", "shadow"):
        custom = f"with-custom-{db}" in features
        if custom:
            if db in seen:
                raise FormatError(f"with-custom-{db} selected, yet the profile writes {db}")
            continue
        if db not in seen:
            raise FormatError(f"no {db} line")
        names = [name for name, _ in seen[db]]
        if names.count("korvanthel") != 1:
            raise FormatError(f"{db}: korvanthel {names.count('korvanthel')} times")
        at = names.index("korvanthel")
        if names[:at] != [n for n in names if n in LOCAL_SERVICES] or not names[:at]:
            raise FormatError(f"{db}: korvanthel is not right after the local files: {names}")
        for name, action in seen[db][:at]:
            if re.search(r"notfound\s*=\s*return", action, re.I):
                raise FormatError(f"{db}: {name} returns before korvanthel is asked")
        want_altfiles = "with-altfiles" in features and db in ("passwd", "group")
        if ("altfiles" in names) != want_altfiles:
            raise FormatError(f"{db}: altfiles {'missing' if want_altfiles else 'present'}")
        if db == "group":
            merged = all("merge" in action.lower() for _, action in seen[db][:at])
            unmerged = all(not action for _, action in seen[db][:at])
            if not merged and not unmerged:
                raise FormatError("group: the local files merge only in part")
            # A merge stops at a service that does not pass it on: the services after korvanthel
            # would no longer add their members.
            passes_on = "merge" in seen[db][at][1].lower()
            if merged and at + 1 < len(names) and not passes_on:
                raise FormatError("group: korvanthel ends the local files' merge")
            if unmerged and passes_on:
                raise FormatError("group: korvanthel merges, the local files do not")
    return seen


def check(profile, functions):
    failures = 0

    def result(name, error=None):
        nonlocal failures
        if error:
            failures += 1
            print(f"FAIL: {name}: {error}", file=sys.stderr)
        else:
            print(f"ok: {name}")

    for name in ("README", "REQUIREMENTS", "nsswitch.conf"):
        path = os.path.join(profile, name)
        try:
            with open(path, encoding="utf-8") as file:
                check_syntax(file.read(), name)
            result(f"{name}: every directive in the profile format")
        except (OSError, FormatError) as error:
            result(f"{name}: format", error)
    with open(os.path.join(profile, "README"), encoding="utf-8") as file:
        readme = file.read()
    with open(os.path.join(profile, "nsswitch.conf"), encoding="utf-8") as file:
        template = file.read()

    # The README's first line is the profile's name in "authselect list".
    first = readme.splitlines()[0] if readme else ""
    result("README: a first line naming the profile",
           None if first.strip() and "korvanthel" in first else f"first line {first!r}")

    # The feature switches of the base that touch nsswitch.conf.
    named = features_named(template)
    result("nsswitch.conf: switch with-altfiles kept",
           None if "with-altfiles" in named else "not in the template")
    for feature in sorted(named):
        result(f"README: {feature} documented",
               None if feature in readme else "not in the README")

    # Every combination of the switches (the with-custom-* ones one at a time), as glibc reads
    # the result, and with nothing for the package scripts to add.
    toggles = sorted(f for f in named if not f.startswith("with-custom-"))
    customs = sorted(f for f in named if f.startswith("with-custom-"))
    combinations = [set(c) for n in range(len(toggles) + 1)
                    for c in itertools.combinations(toggles, n)]
    combinations += [{custom} for custom in customs]
    combinations += [{"with-altfiles", "with-faillock", "with-mkhomedir"}]
    for features in combinations:
        label = " ".join(sorted(features)) or "no feature"
        try:
            text = render(template, features)
            check_rendered(text, features)
        except FormatError as error:
            result(f"rendered with {label}", error)
            continue
        with tempfile.NamedTemporaryFile("w", delete=False) as file:
            file.write(text)
        try:
            before = text
            run = subprocess.run(
                ["sh", "-c", '. "$0"; korvanthel_nss_add "$1"', functions, file.name],
                capture_output=True, text=True, check=False)
            with open(file.name, encoding="utf-8") as after:
                changed = after.read() != before
        finally:
            os.unlink(file.name)
        problem = None
        if changed:
            problem = "the package scripts would still add korvanthel"
        elif run.returncode != 0 or "korvanthel after" in run.stderr or "never asked" in run.stderr:
            problem = f"the package scripts object: {run.stderr.strip()}"
        result(f"rendered with {label}", problem)

    # The format check itself tells a broken template from a good one.
    for bad in ('passwd: files {if "with-altfiles:altfiles }korvanthel',
                'passwd: files {if with-altfiles:altfiles }korvanthel',
                'passwd: files {if "a" and:x}korvanthel',
                'passwd: files {iff "a":x}korvanthel',
                'passwd: files {if "a":{if "b":x}}korvanthel'):
        try:
            check_syntax(bad, "sample")
            result(f"the check refuses {bad!r}", "accepted")
        except FormatError:
            result(f"the check refuses {bad!r}")
    for bad in ("passwd: korvanthel files\ngroup: files korvanthel\nshadow: files korvanthel\n",
                "passwd: files [NOTFOUND=return] korvanthel\ngroup: files korvanthel\n"
                "shadow: files korvanthel\n",
                "passwd: files korvanthel korvanthel\ngroup: files korvanthel\n"
                "shadow: files korvanthel\n",
                "passwd: files korvanthel\ngroup: files korvanthel\n",
                "passwd: files korvanthel\ngroup: files korvanthel\nshadow: files, korvanthel\n",
                # The merge of the local files with systemd's groups, ended by korvanthel.
                "passwd: files korvanthel\ngroup: files [SUCCESS=merge] korvanthel systemd\n"
                "shadow: files korvanthel\n"):
        try:
            check_rendered(bad, set())
            result(f"the check refuses {bad!r}", "accepted")
        except FormatError:
            result(f"the check refuses {bad!r}")
    return failures


def main(argv):
    if len(argv) == 4 and argv[1] == "check":
        failures = check(argv[2], argv[3])
        print(f"{failures} failure(s)" if failures else "all passed",
              file=sys.stderr if failures else sys.stdout)
        return 1 if failures else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
