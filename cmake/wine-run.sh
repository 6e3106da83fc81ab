#!/usr/bin/env bash
# Runs a Windows executable under Wine with a private prefix for this one run.
# The prefix is a hard-link copy of a template made once per machine (initialised without a display,
# which is faster); its wineserver is ended when the program ends. Output goes through files because
# Wine's helper processes keep inherited pipes open after the program exits.
# NL_WINE_GUI=1 starts a private Xvfb for the run when no DISPLAY is given in NL_WINE_DISPLAY.
# NL_WINE_SETUP names a shell script run first in the same prefix (e.g. `wine reg add ...`).
# NL_WINE_PREFIX names a prefix for several runs: made from the template when missing, kept after
# the run with its wineserver still up; the caller ends it (`WINEPREFIX=... wineserver -k`).
set -u
exe=$1
shift

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
template=${NL_WINE_TEMPLATE:-/var/tmp/netlantern-wine-template-$(id -u)}

if [ ! -f "$template/.ready" ]; then
  mkdir -p "$(dirname "$template")"
  exec 9>"$template.lock"
  flock 9
  if [ ! -f "$template/.ready" ]; then
    rm -rf "$template"
    WINEPREFIX=$template DISPLAY= wineboot -i >/dev/null 2>&1
    WINEPREFIX=$template wineserver -w
    touch "$template/.ready"
  fi
  exec 9>&-
fi

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/nl-wine.XXXXXX")
prefix=${NL_WINE_PREFIX:-$run_dir/prefix}
xvfb_pid=
# Every process of this run's prefix: the server and the helpers, which all inherit WINEPREFIX.
prefix_processes() {
  grep -lsxzF "WINEPREFIX=$prefix" /proc/[0-9]*/environ | cut -d/ -f3
}
end_wineserver() {
  [ -n "${NL_WINE_PREFIX:-}" ] && return 0
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
  # A helper that was starting as the server went down brings up a new one. Left running once the
  # prefix is gone, that server would answer for the next prefix given the same inode (the server
  # is found by the prefix's device and inode), and that run's program would fail without a word.
  local pids
  for attempt in $(seq 50); do
    pids=$(prefix_processes)
    [ -z "$pids" ] && return 0
    [ "$attempt" -gt 20 ] && kill -9 $pids 2>/dev/null
    sleep 0.1
  done
}
cleanup() {
  end_wineserver
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ ! -d "$prefix/drive_c" ]; then
  mkdir -p "$prefix"
  cp -al "$template/drive_c" "$prefix/"
  cp -a "$template"/*.reg "$template/.update-timestamp" "$template/dosdevices" "$prefix/"
fi

display=${NL_WINE_DISPLAY:-}
if [ -z "$display" ] && [ "${NL_WINE_GUI:-0}" = 1 ]; then
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$run_dir/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$run_dir/display" ] && break
    sleep 0.05
  done
  display=:$(cat "$run_dir/display")
fi

if [ -n "${NL_WINE_SETUP:-}" ]; then
  if ! WINEPREFIX=$prefix DISPLAY=$display bash "$NL_WINE_SETUP" >"$run_dir/setup.log" 2>&1; then
    echo "wine-run.sh: $NL_WINE_SETUP failed:" >&2
    cat "$run_dir/setup.log" >&2
    exit 125
  fi
fi

WINEPREFIX=$prefix DISPLAY=$display wine "$exe" "$@" >"$run_dir/stdout" 2>"$run_dir/stderr"
status=$?
end_wineserver
cat "$run_dir/stdout"
cat "$run_dir/stderr" >&2
exit $status
