#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# brelvane, the browser single sign-on host, against the stand-in identity broker on a private
# session bus: the interactive mode, then one native messaging exchange as a browser would have it.
# Usage: scripts/demo-sso.sh [BUILD_DIR]   (default build/release, already built)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${1:-$root/build/release}
brelvane=$tree/src/sso/brelvane
broker=$tree/tests/standin/broker/korvanthel-standin-broker
for program in "$brelvane" "$broker"; do
  [ -x "$program" ] || { echo "missing $program: build $tree first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/brelvane-demo.XXXXXX)
bus_pid= broker_pid=
cleanup() {
  [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

heading() { printf '\n== %s\n' "$*"; }
show() { printf '$ %s\n' "$*"; }

# A private session bus: nothing of the user's own session is touched.
cat > "$work/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
  </policy>
</busconfig>
CONF
exec 3< <(dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=1 2>"$work/bus.log" & echo "pid $!"; wait)
read -r bus_line <&3
bus_pid=${bus_line#pid }
read -r address <&3
export DBUS_SESSION_BUS_ADDRESS=$address

cat > "$work/answers.json" <<'JSON'
{
  "getAccounts": {"accounts": [
    {"username": "alice@example.onmicrosoft.com", "name": "Alice Example",
     "homeAccountId": "0a1b2c3d-0000-4000-8000-000000000001.72f988bf-0000-4000-8000-00000000aaaa"}
  ]},
  "getLinuxBrokerVersion": {"linuxBrokerVersion": "2.0.1"},
  "acquirePrtSsoCookie": {"cookieName": "x-ms-RefreshTokenCredential", "cookieContent": "eyJhbGciOi.demo"}
}
JSON
"$broker" --answers "$work/answers.json" --log "$work/calls.log" > "$work/broker.out" &
broker_pid=$!
for _ in $(seq 100); do grep -q ready "$work/broker.out" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$work/broker.out" || { echo "the stand-in broker did not start" >&2; exit 1; }

heading "Interactive mode"
show "brelvane -i getAccounts"
"$brelvane" -i getAccounts
show "brelvane --version"
"$brelvane" --version

# A frame is a 4-byte little-endian length, then the JSON text.
frame() {
  local payload=$1 n=${#1}
  printf "\\$(printf '%03o' $((n & 255)))\\$(printf '%03o' $((n >> 8 & 255)))\\000\\000%s" "$payload"
}
# Prints every frame of a file as "length: text".
read_frames() {
  local file=$1 offset=0 size length
  size=$(stat -c %s "$file")
  while [ "$offset" -lt "$size" ]; do
    length=$(od -An -tu4 -j "$offset" -N4 "$file" | tr -d ' ')
    printf '  %4d bytes: %s\n' "$length" "$(tail -c +$((offset + 5)) "$file" | head -c "$length")"
    offset=$((offset + 4 + length))
  done
}

heading "Native messaging: what the browser sends"
request='{"command":"acquirePrtSsoCookie","account":{"username":"alice@example.onmicrosoft.com"},"ssoUrl":"https://login.microsoftonline.com/"}'
frame "$request" > "$work/in.bin"
frame '{"command":"logout"}' >> "$work/in.bin"
od -A d -t x1 -N 16 "$work/in.bin" | head -n 1
read_frames "$work/in.bin"

heading "Native messaging: what brelvane answers (standard output, frames)"
show "brelvane chrome-extension://demo/ < in.bin > out.bin"
"$brelvane" chrome-extension://demo/ < "$work/in.bin" > "$work/out.bin" 2> "$work/err.txt"
read_frames "$work/out.bin"
heading "... and its standard error"
sed 's/^/  /' "$work/err.txt"

heading "What the broker was asked (stand-in's call log)"
sed 's/^/  /' "$work/calls.log"
