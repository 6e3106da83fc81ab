#!/usr/bin/env bash
# Sets everything up, builds the Linux and Windows targets and the Linux trees under AddressSanitizer +
# UndefinedBehaviorSanitizer and ThreadSanitizer, and runs every test of all four in one CTest run.
# Arguments are passed to ctest (e.g. -L url, -R Probe). NL_TEST_PRESETS picks fewer trees
# (e.g. NL_TEST_PRESETS="linux windows"). Test names tell the tree: "win.", "asan.", "tsan." or none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
jobs=${NL_JOBS:-$(nproc)}
read -r -a presets <<<"${NL_TEST_PRESETS:-linux windows linux-asan linux-tsan}"

timings=()
for preset in "${presets[@]}"; do
  started=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  timings+=("build $preset: $((SECONDS - started)) s")
done

# One CTest run over all trees, so the summary at the end covers everything.
mkdir -p build/all
{
  printf 'subdirs('
  printf '"%s" ' "${presets[@]/#/$root/build/}"
  printf ')\n'
} >build/all/CTestTestfile.cmake
started=$SECONDS
status=0
ctest --test-dir build/all --output-on-failure -j "$jobs" "$@" || status=$?
timings+=("ctest: $((SECONDS - started)) s")
printf '%s\n' "${timings[@]}"
exit "$status"
