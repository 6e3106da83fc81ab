#!/usr/bin/env bash
# Side-by-side discovery benchmarks in the test LAN (needs root): ours against python-zeroconf and
# avahi-browse, tables B1..B4 and B6 on standard output. Never part of the tests' pass/fail.
# Environment: BENCH_BUILD (Linux build tree, default build/linux), BENCH_WIN_BUILD (build/windows),
# and the knobs of bench/lab/lanbench.py: BENCH_ROUNDS, BENCH_SLOW_ROUNDS, BENCH_COST_SECONDS,
# BENCH_STEADY_SECONDS (e.g. 600 for the steady 10 minutes), BENCH_LOSS, BENCH_ONLY, BENCH_OUT,
# BENCH_KILL_ROUNDS (B6, removal after a kill without goodbye);
# BENCH_FLOOD_SECONDS (30) for B5, the hostile-LAN floods at full length; S1 the screenshot mode
# (BENCH_SHOT_RUNS, default 5); T1 the tray program (BENCH_TRAY_ROUNDS, BENCH_TRAY_IDLE_SECONDS,
# BENCH_TRAY_WINE_SECONDS).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BENCH_BUILD:-build/linux}
win=${BENCH_WIN_BUILD:-build/windows}

if [ -f "$build/build.ninja" ]; then
  # Our column needs the mDNS client and the discovery session; without them the peers still run.
  cmake --build "$build" -j "${NL_JOBS:-2}" --target discovery_bench lanprobe hostile_session_watch >/dev/null 2>&1 ||
    echo "bench: discovery_bench/lanprobe did not build in $build; measuring what is there" >&2
fi
/usr/bin/python3 bench/lab/lanbench.py --ours "$build/bin/discovery_bench" --lanprobe "$build/bin/lanprobe" \
  --builds "$build" "$win"
status=$?
# The floods of the hostile-LAN tests at full length: 10,000 fake instances a second for 30 s, then
# 10,000 refused one-shot answers a second behind a closed door.
if [ $status = 0 ] && [[ ${BENCH_ONLY:-B5} == *B5* ]] && [ -x "$build/bin/hostile_session_watch" ]; then
  echo
  echo "B5: flood, 10,000 distinct fake instances a second for ${BENCH_FLOOD_SECONDS:-30} s from one host"
  HOSTILE_FLOOD_SECONDS=${BENCH_FLOOD_SECONDS:-30} /usr/bin/python3 tests/hostile/hostile.py flood \
    "$build/bin/lanprobe" "$build/bin/hostile_session_watch" || echo "B5: the flood check failed (above)"
  echo "B5: behind a closed door, 10,000 unicast datagrams a second that must be refused at the one-shot ports"
  HOSTILE_FLOOD_SECONDS=${BENCH_FLOOD_SECONDS:-30} /usr/bin/python3 tests/hostile/hostile.py oneshot_flood \
    "$build/bin/lanprobe" "$build/bin/hostile_session_watch" || echo "B5: the one-shot flood check failed (above)"
fi
# S1: the screenshot mode, Linux and (when built) Windows under Wine.
if [ $status = 0 ] && [[ ${BENCH_ONLY:-S1} == *S1* ]]; then
  cmake --build "$build" --target screenshot_runner launch_at_login_bench >/dev/null 2>&1
  win_args=()
  if [ -f "$win/bin/screenshot_runner.exe" ] && [ -f "$win/bin/launch_at_login_bench.exe" ]; then
    win_args=(--win-runner "$win/bin/screenshot_runner.exe" --win-query "$win/bin/launch_at_login_bench.exe")
  fi
  echo
  /usr/bin/python3 bench/lab/screenshot_bench.py --runner "$build/bin/screenshot_runner" \
    --query "$build/bin/launch_at_login_bench" "${win_args[@]}" || status=$?
fi
# T1: the tray program's menu latency, idle cost and memory; netlantern.exe under Wine when built.
if [ $status = 0 ] && [[ ${BENCH_ONLY:-T1} == *T1* ]]; then
  cmake --build "$build" --target tray_bench netlantern >/dev/null 2>&1 ||
    echo "bench: tray_bench or netlantern did not build in $build" >&2
  win_args=()
  [ -f "$win/bin/netlantern.exe" ] && win_args=(--win-netlantern "$win/bin/netlantern.exe")
  echo
  /usr/bin/python3 bench/lab/tray_bench.py --bench "$build/bin/tray_bench" --netlantern "$build/bin/netlantern" \
    "${win_args[@]}" || status=$?
fi
[ $status = 77 ] && echo "bench: skipped (the test LAN needs root and network namespaces)" >&2
exit $status
