#!/usr/bin/env bash
# A shell test's lab user that fails: trap-based teardown must leave nothing behind.
# inner.sh NAMEFILE GOFILE FIXTURE...
set -eu
namefile=$1 gofile=$2
shift 2
lab=$("$NETLAB" up --owner $$)
trap '"$NETLAB" down "$lab"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for f in "$@"; do "$NETLAB" publish "$lab" "$f" >/dev/null; done
"$NETLAB" exec "$lab" -- sleep 600 &
# Only once it runs inside the lab does the teardown have it to end (a slow start would outlive it).
for _ in $(seq 600); do
  [ -n "$(ip netns pids nlab-"$lab"-client 2>/dev/null)" ] && break
  sleep 0.05
done
inodes=$(stat -c %i /run/netns/nlab-"$lab"-* | paste -sd, -)
echo "{\"name\": \"$lab\", \"inodes\": [$inodes]}" >"$namefile.tmp" && mv "$namefile.tmp" "$namefile"
while [ ! -e "$gofile" ]; do sleep 0.05; done
false  # the deliberate failure
