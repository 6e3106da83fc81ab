#!/usr/bin/env bash
# Usage: check_gui_stdio.sh <probe executable>; NL_EMULATOR runs it when it is a Windows program.
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
${NL_EMULATOR:-} "$1" >"$dir/out" 2>"$dir/err"
status=$?
fail=0
[ "$status" = 3 ] || { echo "exit status $status, expected 3 (runner: ${NL_EMULATOR:-none})"; fail=1; }
[ "$(cat "$dir/out")" = "to stdout" ] || { echo "stdout was: $(cat "$dir/out")"; fail=1; }
[ "$(cat "$dir/err")" = "to stderr" ] || { echo "stderr was: $(cat "$dir/err")"; fail=1; }
# Started without standard streams, as a windowed program often is: it must still run to its end.
${NL_EMULATOR:-} "$1" >&- 2>&-
status=$?
[ "$status" = 3 ] || { echo "without streams: exit status $status, expected 3"; fail=1; }
exit $fail
