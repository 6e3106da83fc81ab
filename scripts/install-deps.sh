#!/usr/bin/env bash
# Installs every build and test dependency from Debian's archive. Idempotent:
# it touches the network only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  googletest libgtest-dev libbenchmark-dev
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  wine wine64 xvfb xauth xdotool x11-utils imagemagick xfce4-panel xfconf
  libglfw3-dev libgl-dev libgl1-mesa-dri libstb-dev libfontconfig-dev x11-xserver-utils
  fonts-dejavu-core fonts-symbola
  iproute2 util-linux procps nftables python3-zeroconf python3-ifaddr avahi-daemon avahi-utils dbus-daemon libsystemd-dev python3-dbus python3-gi
  dpkg-dev nsis lintian
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Dear ImGui is built from Debian's source package, which needs a deb-src entry. It is derived from
# the machine's own package sources: every deb822 stanza of this release's main suite, as deb-src.
src_list=/etc/apt/sources.list.d/netlantern-src.sources
need_update=0
if [ ! -f "$src_list" ] && [ ! -f "${src_list%.sources}.list" ]; then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  entries=$(for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && { cat "$f"; echo; }; done |
    awk -v RS= -v suite="$codename" '/(^|\n)Types:[^\n]*deb/ && $0 ~ ("Suites:[^\n]*[ :]" suite "([ \n]|$)") {
      out = ""; n = split($0, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (lines[i] ~ /^#/) continue
        if (lines[i] ~ /^Types:/) lines[i] = "Types: deb-src"
        if (lines[i] ~ /^Suites:/) lines[i] = "Suites: " suite
        out = out lines[i] "\n"
      }
      printf "%s\n", out }')
  if [ -z "$entries" ] && [ -f /etc/apt/sources.list ]; then
    entries=$(awk -v suite="$codename" '$1 == "deb" && $3 == suite { $1 = "deb-src"; print }' /etc/apt/sources.list)
    src_list=/etc/apt/sources.list.d/netlantern-src.list
  fi
  if [ -z "$entries" ]; then
    echo "install-deps: no package source for $codename found to derive a deb-src entry from" >&2
    exit 1
  fi
  printf '%s\n' "$entries" >"$src_list"
  need_update=1
fi

if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # Keep the distribution's avahi-daemon from starting system-wide: the test LAN runs its own.
  if [ ! -f /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    remove_policy=1
  fi
  apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  [ "${remove_policy:-0}" = 1 ] && rm -f /usr/sbin/policy-rc.d
fi
# Stop a system-wide avahi-daemon; those of the test LAN live in their own network namespaces and stay.
for pid in $(pgrep -x avahi-daemon || true); do
  if [ "$(readlink "/proc/$pid/ns/net")" = "$(readlink /proc/1/ns/net)" ]; then kill "$pid" 2>/dev/null || true; fi
done

"$(dirname "$0")/fetch-imgui.sh"
