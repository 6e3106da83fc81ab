#!/usr/bin/env bash
# make dist: release builds of both targets (presets dist-windows, dist-linux: optimised, stripped
# when packaged), then the Windows installer, the portable zip, the .deb and SHA256SUMS in dist/.
# NL_DIST_JOBS limits the build's parallel jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=(${NL_DIST_JOBS:+-j "$NL_DIST_JOBS"})

cmake --preset dist-windows >/dev/null
cmake --build --preset dist-windows --target windows_installer windows_zip "${jobs[@]}"
cmake --preset dist-linux >/dev/null
cmake --build --preset dist-linux --target netlantern lanprobe "${jobs[@]}"
# cpack dates the .deb's archives and files with SOURCE_DATE_EPOCH: the last commit's time, as
# the Windows packages, so one commit packs to the same bytes.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 0) \
  cpack -G DEB -B build/dist-linux/packaging --config build/dist-linux/CPackConfig.cmake >/dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/dist-linux/CMakeCache.txt)
rm -rf dist
mkdir dist
cp "build/dist-windows/packaging/Netlantern-$version-setup.exe" \
  "build/dist-windows/packaging/Netlantern-$version-win64.zip" \
  "build/dist-linux/packaging/netlantern_${version}_amd64.deb" dist/
(cd dist && sha256sum -- *.exe *.zip *.deb >SHA256SUMS)
echo "dist/:"
ls -l dist
