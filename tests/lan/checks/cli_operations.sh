#!/usr/bin/env bash
# Every netlab operation through the command line, as a shell lab test would use it; the effect of
# each is checked with the reference browser (or a listener in the client for inject).
set -u
here=$(cd "$(dirname "$0")" && pwd)
NETLAB=${NETLAB:-$here/../netlab}
fixtures=$here/../fixtures

lab=$("$NETLAB" up --owner $$) || exit $?   # 77 (skip) when the lab cannot run here
trap '"$NETLAB" down "$lab"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

failures=0
expect() {  # expect DESCRIPTION COUNT PATTERN: COUNT browse lines match PATTERN
  local n attempt
  for attempt in 1 2 3; do  # a browser slowed down by load can miss services, never invent them
    n=$("$NETLAB" browse "$lab" --seconds $attempt | grep -cP -- "$3")
    [ "$n" -lt "$2" ] || break
  done
  if [ "$n" = "$2" ]; then echo "ok   $1"; else echo "FAIL $1: $n lines match '$3', want $2"; failures=$((failures + 1)); fi
}

zc=$("$NETLAB" publish "$lab" "$fixtures/zeroconf-odd.json") || exit 1
"$NETLAB" publish "$lab" "$fixtures/avahi-printer.json" >/dev/null || exit 1
expect 'publish: five services of two responders' 5 '^_http'
expect 'publish: several addresses, port 0, tab in the name' 1 \
  '^_https\._tcp\tBack\\\\slash\\009tab 🍕\tmulti\.local\.\t0\t198\.18\.0\.7,198\.18\.0\.200,fe80::c8\t-$'

"$NETLAB" withdraw "$lab" 'Office Printer' || failures=$((failures + 1))
expect 'withdraw (Avahi): the instance is gone' 0 'Office Printer'
"$NETLAB" update "$lab" 'Kitchen.NAS v1.2' --port 9090 --txt path=/x --txt-hex 6b3dff || failures=$((failures + 1))
expect 'update (zeroconf): new port and TXT' 1 '^_http\._tcp\tKitchen\\\.NAS v1\\\.2\t\S+\t9090\t.*\t"path=/x" "k=\\xff"$'

"$NETLAB" loss "$lab" 100 --node client
expect 'loss 100% towards the client: nothing seen' 0 .
"$NETLAB" loss "$lab" 0
expect 'loss 0%: all seen again' 4 .

"$NETLAB" firewall "$lab" on --like port
expect 'firewall on --like port: nothing reaches port 5353 in the client' 0 .
"$NETLAB" firewall "$lab" on  # the Windows-like door replaces it; lan.firewall_doors checks it on the wire
if "$NETLAB" exec "$lab" -- nft list set inet netlab_firewall multicast_sent >/dev/null
then echo 'ok   firewall on: the Windows-like door by default'
else echo 'FAIL firewall on: not the Windows-like door'; failures=$((failures + 1)); fi
"$NETLAB" firewall "$lab" off
expect 'firewall off: all seen again' 4 .

"$NETLAB" link "$lab" down
state=$("$NETLAB" exec "$lab" -- cat /sys/class/net/lab0/operstate)
if [ "$state" = down ]; then echo 'ok   link down'; else echo "FAIL link down: $state"; failures=$((failures + 1)); fi
"$NETLAB" link "$lab" up
expect 'link up: all seen again' 4 .

nic=$("$NETLAB" nic "$lab" add)
"$NETLAB" link "$lab" down
expect "a second NIC ($nic) keeps the client on the LAN while lab0 is down" 4 .
"$NETLAB" link "$lab" up
"$NETLAB" nic "$lab" del "$nic"

listener='import socket,struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
s.bind(("", 5353))
s.setsockopt(socket.IPPROTO_IP, 12, 1)  # IP_RECVTTL
s.settimeout(20)
print("bound", flush=True)
while True:
    d, anc, _, src = s.recvmsg(9000, 64)
    if d.startswith(b"\xca\xfe"):
        print(src[0], src[1], struct.unpack("i", anc[0][2])[0], d.hex(), flush=True)
        break'
out=$(mktemp)
"$NETLAB" exec "$lab" -- /usr/bin/python3 -c "$listener" >"$out" &
listener_pid=$!
for _ in $(seq 600); do  # until the listener has bound its socket
  grep -q bound "$out" && break
  sleep 0.05
done
"$NETLAB" inject "$lab" --hex cafe8400 --to 198.18.0.2 --src 203.0.113.7 --sport 53 --ttl 7
wait $listener_pid
if [ "$(tail -n1 "$out")" = '203.0.113.7 53 7 cafe8400' ]; then echo 'ok   inject: source, port, TTL'
else echo "FAIL inject: got '$(cat "$out")'"; failures=$((failures + 1)); fi
rm -f "$out"

"$NETLAB" kill "$lab" "$zc"
expect 'kill: a fresh browser no longer sees the killed responder' 0 'odd-device|multi\.local|v6\.local'

"$NETLAB" exec "$lab" -- sh -c 'exit 7'
rc=$?
if [ $rc = 7 ]; then echo 'ok   exec passes the exit status on'; else echo "FAIL exec exit status $rc"; failures=$((failures + 1)); fi
addr=$("$NETLAB" exec "$lab" -- ip -br -4 addr show lab0)
case $addr in *198.18.0.2/24*) echo 'ok   exec runs in the client' ;; *) echo "FAIL exec: $addr"; failures=$((failures + 1)) ;; esac

# shellcheck disable=SC2016 # expanded by the inner shell
inner=$("$NETLAB" run -- sh -c 'echo "$NETLAB_LAB"; exit 3')
rc=$?
if [ $rc = 3 ] && [ -n "$inner" ] && ! ip netns list | grep -q "nlab-$inner-"; then echo 'ok   run: exit status, torn down'
else echo "FAIL run: rc $rc, lab '$inner'"; failures=$((failures + 1)); fi

[ $failures = 0 ]
