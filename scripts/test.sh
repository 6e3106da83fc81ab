#!/usr/bin/env bash
# Sets everything up, builds the Linux and Windows targets and the Linux trees under AddressSanitizer +
# UndefinedBehaviorSanitizer and ThreadSanitizer, and runs every test of all four in one CTest run.
# Then the fuzzers run briefly on their corpora (NL_TEST_FUZZ=0 skips them).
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

# The libFuzzer targets (clang, ASan+UBSan), each run briefly on its corpus: only they are built there.
dirs=("${presets[@]/#/$root/build/}")
if [ "${NL_TEST_FUZZ:-1}" = 1 ]; then
  started=$SECONDS
  cmake --preset linux-fuzz >/dev/null
  cmake --build --preset linux-fuzz -j "$jobs" --target fuzz_smoke_targets
  dirs+=("$root/build/linux-fuzz/fuzz")
  timings+=("build linux-fuzz (fuzzers): $((SECONDS - started)) s")
fi

# One CTest run over all trees, so the summary at the end covers everything.
mkdir -p build/all
{
  printf 'subdirs('
  printf '"%s" ' "${dirs[@]}"
  printf ')\n'
} >build/all/CTestTestfile.cmake
started=$SECONDS
status=0
ctest --test-dir build/all --output-on-failure -j "$jobs" "$@" || status=$?
timings+=("ctest: $((SECONDS - started)) s")
printf '%s\n' "${timings[@]}"
exit "$status"
