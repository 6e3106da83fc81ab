#!/usr/bin/env bash
# Sets everything up, builds the Linux and Windows targets and the Linux trees under AddressSanitizer +
# UndefinedBehaviorSanitizer and ThreadSanitizer, and runs every test of all four.
# Then the fuzzers run briefly on their corpora (NL_TEST_FUZZ=0 skips them).
# The test-LAN tests (label "lan") mostly wait on the network: each tree's run while the next trees
# build, the compilers at the lowest priority (one lab at a time below 8 cores). Everything else runs
# in one CTest pass at the end.
# Arguments are passed to ctest (e.g. -L url, -R Probe); with arguments one CTest pass runs everything
# they select once all trees are built. NL_TEST_PRESETS picks fewer trees
# (e.g. NL_TEST_PRESETS="linux windows"). Test names tell the tree: "win.", "asan.", "tsan." or none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
jobs=${NL_JOBS:-$(nproc)}
read -r -a presets <<<"${NL_TEST_PRESETS:-linux windows linux-asan linux-tsan}"
state=$root/build/all
rm -rf "$state"
mkdir -p "$state"

timings=()
labs_pid=
# The labs' timing checks assume a core or so of their own: on a small machine one lab at a time.
lab_jobs=$jobs
[ "$jobs" -lt 8 ] && lab_jobs=1
if [ $# -eq 0 ]; then
  # One tree after another as their builds finish; a marker file says a tree is built.
  (
    for preset in "${presets[@]}"; do
      while [ ! -e "$state/built-$preset" ]; do
        [ -e "$state/stop" ] && exit 0
        sleep 1
      done
      started=$SECONDS
      status=0
      ctest --test-dir "build/$preset" -L '^lan$' --output-on-failure -j "$lab_jobs" >"$state/lan-$preset.log" 2>&1 ||
        status=$?
      echo "$status $((SECONDS - started))" >"$state/lan-$preset.status"
    done
  ) &
  labs_pid=$!
  # On a failed build or a signal: no further tree's labs, and none left running after this script.
  trap 'if [ -n "$labs_pid" ]; then touch "$state/stop"; pkill -TERM -P "$labs_pid"; wait "$labs_pid"; fi' EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
fi

for preset in "${presets[@]}"; do
  started=$SECONDS
  cmake --preset "$preset" -DNL_TEST_CORES="$jobs" >/dev/null
  nice -n 19 cmake --build --preset "$preset" -j "$jobs"
  touch "$state/built-$preset"
  timings+=("build $preset: $((SECONDS - started)) s")
done

# The libFuzzer targets (clang, ASan+UBSan), each run briefly on its corpus: only they are built there.
dirs=("${presets[@]/#/$root/build/}")
if [ "${NL_TEST_FUZZ:-1}" = 1 ]; then
  started=$SECONDS
  cmake --preset linux-fuzz >/dev/null
  nice -n 19 cmake --build --preset linux-fuzz -j "$jobs" --target fuzz_smoke_targets
  dirs+=("$root/build/linux-fuzz/fuzz")
  timings+=("build linux-fuzz (fuzzers): $((SECONDS - started)) s")
fi

# One CTest pass over all trees, so that its summary covers them; without arguments it leaves out
# the test-LAN tests, which have run (or still run) tree by tree.
{
  printf 'subdirs('
  printf '"%s" ' "${dirs[@]}"
  printf ')\n'
} >"$state/CTestTestfile.cmake"
started=$SECONDS
status=0
if [ $# -eq 0 ]; then
  nice -n 10 ctest --test-dir "$state" --output-on-failure -j "$jobs" -LE '^lan$' || status=$?
else
  ctest --test-dir "$state" --output-on-failure -j "$jobs" "$@" || status=$?
fi
timings+=("ctest: $((SECONDS - started)) s")

if [ -n "$labs_pid" ]; then
  started=$SECONDS
  wait "$labs_pid" || true
  labs_pid=
  for preset in "${presets[@]}"; do
    echo
    echo "Test-LAN tests of build/$preset:"
    cat "$state/lan-$preset.log" 2>/dev/null || echo "(not run)"
    read -r lan_status lan_seconds <"$state/lan-$preset.status" 2>/dev/null || lan_status=1
    [ "$lan_status" = 0 ] || status=1
    timings+=("ctest -L lan build/$preset: ${lan_seconds:-?} s")
  done
  timings+=("waited for the test-LAN tests after the rest: $((SECONDS - started)) s")
fi
printf '%s\n' "${timings[@]}"
exit "$status"
