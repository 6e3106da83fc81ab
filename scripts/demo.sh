#!/usr/bin/env bash
# Brings up a demo LAN with a few sample devices (tests/lan/fixtures/demo.json: an Avahi and a
# python-zeroconf responder, both service types, TXT paths, an HTTPS site), runs the main program in
# the LAN's client host, shows its output, then paints the tray menu netlantern shows in that LAN
# into build/demo/menu.png (--screenshot; on an Xvfb of the LAN's own when DISPLAY is not set) and
# tears everything down. Needs root (network namespaces).
#
# DEMO_PROGRAM: the command run in the client host. Default: lanprobe --seconds 3 once it is built
# (build/linux/bin/lanprobe), else the test LAN's reference browser. The menu picture needs
# build/linux/bin/netlantern; without it that step is left out.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
netlab=$root/tests/lan/netlab
devices=${DEMO_DEVICES:-$root/tests/lan/fixtures/demo.json}
lanprobe=$root/build/linux/bin/lanprobe
netlantern=$root/build/linux/bin/netlantern
picture=$root/build/demo/menu.png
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
xvfb_pid=
scratch=$(mktemp -d)
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
  "$netlab" down "$lab"
}
trap cleanup EXIT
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
[ -x "$netlantern" ] || exit $status

# A display for the picture's window: the caller's, else an Xvfb in the client host that picks a
# free display number itself (-displayfd), so a stale socket of an earlier server cannot clash.
display=${DISPLAY:-}
if [ -z "$display" ]; then
  "$netlab" exec "$lab" -- Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    >"$scratch/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
  done
  number=$(head -n1 "$scratch/display" 2>/dev/null)
  [ -n "$number" ] || { echo "demo: Xvfb did not start" >&2; exit 1; }
  display=:$number
fi
mkdir -p "$(dirname "$picture")"
rm -f "$picture"
echo "== painting the tray menu in the LAN's client host: netlantern --screenshot"
"$netlab" exec "$lab" -- /usr/bin/env DISPLAY="$display" "$netlantern" --screenshot "$picture"
shot=$?
if [ $shot -ne 0 ] || [ ! -s "$picture" ]; then
  echo "demo: netlantern --screenshot failed (exit status $shot)" >&2
  exit 1
fi
echo "== the tray menu with the demo devices: ${picture#"$root"/}"
exit $status
