#!/usr/bin/env bash
# Sets everything up, builds the Linux and Windows targets and runs every test of both in one CTest run.
# Arguments are passed to ctest (e.g. -L url, -R Probe).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
jobs=${NL_JOBS:-$(nproc)}

for preset in linux windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

# One CTest run over both trees, so the summary at the end covers everything.
mkdir -p build/all
cat >build/all/CTestTestfile.cmake <<CTEST
subdirs("$root/build/linux" "$root/build/windows")
CTEST
exec ctest --test-dir build/all --output-on-failure -j "$jobs" "$@"
