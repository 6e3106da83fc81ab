#!/usr/bin/env bash
# Brings up a demo LAN with a few sample devices (tests/lan/fixtures/demo.json: an Avahi and a
# python-zeroconf responder, both service types, TXT paths, an HTTPS site), runs the main program in
# the LAN's client host, shows its output and tears everything down. Needs root (network namespaces).
#
# DEMO_PROGRAM: the command run in the client host. Default: lanprobe --seconds 3 once it is built
# (build/linux/bin/lanprobe), else the test LAN's reference browser.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
netlab=$root/tests/lan/netlab
devices=${DEMO_DEVICES:-$root/tests/lan/fixtures/demo.json}
lanprobe=$root/build/linux/bin/lanprobe
if [ -z "${DEMO_PROGRAM:-}" ]; then
  if [ -x "$lanprobe" ]; then
    DEMO_PROGRAM="$lanprobe --seconds 3"
  else
    DEMO_PROGRAM="/usr/bin/python3 $root/tests/lan/lanlab/agent.py browse --seconds 3"
  fi
fi

if [ "$(id -u)" != 0 ]; then
  echo "demo: needs root for its network namespaces; run: sudo $0" >&2
  exit 1
fi

lab=$("$netlab" up --owner $$ 2>/dev/null) || { echo "demo: cannot bring up the demo LAN" >&2; exit 1; }
trap '"$netlab" down "$lab"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== demo LAN $lab: devices from ${devices#"$root"/}"
log=$("$netlab" publish "$lab" "$devices" 2>&1) || { echo "$log" >&2; exit 1; }
/usr/bin/python3 - "$devices" <<'PY'
import json, sys
for d in json.load(open(sys.argv[1]))['devices']:
    for s in d['services']:
        print(f"   {d['responder']:<8} {s['type']:<11} {s['name']!r} port {s['port']}")
PY
echo "== running in the LAN's client host: $DEMO_PROGRAM"
# shellcheck disable=SC2086 # DEMO_PROGRAM is a command line
"$netlab" exec "$lab" -- $DEMO_PROGRAM
status=$?
echo "== exit status $status"
exit $status
