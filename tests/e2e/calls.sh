#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The C library's own account calls (getpwnam_r, getgrgid_r, getgrouplist, getpwent) from a
# program of this build, with the module where a package installs it: the C library of the
# build's machine finds it through nsswitch.conf in its own library directory. In a cross build
# the program runs under the emulator, so this is the target machine's C library at work.
set -uo pipefail
source "$(dirname "$0")/harness.sh"
e2e_enter "$@"

if ! e2e_module_in_library_directory; then
  skip_case "module in /usr/lib/$E2E_LIBRARY_ARCHITECTURE" "no overlay here: loaded through LD_LIBRARY_PATH"
fi
e2e_user_map <<'EOF'
localfrank : frank@example.com
EOF
standin_start --directory "$E2E_SOURCE_DIR/data/directory.json"
calls=$E2E_TOOLS/korvanthel-e2e-calls

alice='alice:x:1001:1001:Alice Liddell:/home/alice:/bin/bash'
frank='localfrank:x:1005:1005:Frank Poole:/home/frank:/bin/bash'

# name | exit status | output | request the daemon must have seen ("-": none) | arguments
# (The buffer sizes suit the files module too, which glibc asks first with the same buffer.)
expect_asked "$calls" <<EOF
getpwnam_r: short name|0|ok $alice|{"NssAccountByName":"alice@example.com"}|getpwnam_r alice
getpwnam_r: full account name|0|ok $alice|{"NssAccountByName":"alice@example.com"}|getpwnam_r alice@example.com
getpwnam_r: user map name|0|ok $frank|{"NssAccountByName":"frank@example.com"}|getpwnam_r localfrank
getpwnam_r: unknown user|0|notfound|{"NssAccountByName":"nosuch@example.com"}|getpwnam_r nosuch
getgrgid_r: group with members|0|ok engineers:x:5000:alice,bob|{"NssGroupByGid":5000}|getgrgid_r 5000
getgrgid_r: member name in other case|0|ok users:x:5002:BOB|{"NssGroupByGid":5002}|getgrgid_r 5002
getgrgid_r: one byte short of the pointer array|0|ERANGE|{"NssGroupByGid":5000}|getgrgid_r 5000 49
getgrgid_r: exactly the record|0|ok engineers:x:5000:alice,bob|{"NssGroupByGid":5000}|getgrgid_r 5000 50
getgrgid_r: unknown gid|0|notfound|{"NssGroupByGid":4242}|getgrgid_r 4242
getgrouplist: the daemon's groups after the primary one|0|3 1001,5000,5001|{"NssInitgroups":"alice@example.com"}|getgrouplist alice 1001 16
getgrouplist: too little room gives the count needed|0|-1 needed 3|{"NssInitgroups":"alice@example.com"}|getgrouplist alice 1001 1
EOF

# Bytes at and above 0x80 in a name, which a signed char makes negative: one that is not UTF-8
# is refused before anything is asked, UTF-8 ones are asked as they are.
standin_clear_log
expect "getpwnam_r: name that is not UTF-8" 0 "notfound" -- "$calls" getpwnam_r $'al\xffice'
expect "getpwnam_r: truncated UTF-8 sequence" 0 "notfound" -- "$calls" getpwnam_r $'\xe2\x82'
check "names that are not UTF-8: daemon not asked" standin_silent
expect_asked "$calls" <<EOF
getpwnam_r: UTF-8 name unknown to the directory|0|notfound|{"NssAccountByName":"zoë@example.com"}|getpwnam_r zoë
EOF

expect "getpwent: host users, then the directory's (the user map's own left out)" 0 \
  "root:x:0:0:root:/root:/bin/bash
nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin
alice:x:1001:1001:Alice Liddell:/home/alice:/bin/bash
bob:x:1002:1002:Bob Marley:/home/bob:/bin/bash
carol:x:1003:1003:Carol Danvers:/home/carol:/bin/zsh
dave:x:1004:1004:Dave Bowman:/home/dave:/bin/sh" -- "$calls" getpwent
e2e_finish
