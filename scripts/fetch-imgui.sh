#!/usr/bin/env bash
# Unpacks Debian's Dear ImGui source package into third_party/ (ignored by git).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest="$root/third_party/imgui"
[ -f "$dest/imgui.cpp" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq --download-only imgui >/dev/null && dpkg-source -x --skip-patches ./*.dsc src >/dev/null 2>&1 || dpkg-source -x ./*.dsc src >/dev/null)
mkdir -p "$root/third_party"
rm -rf "$dest"
mv "$work/src" "$dest"
