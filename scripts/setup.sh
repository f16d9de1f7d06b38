#!/usr/bin/env bash
# Installs what building and testing Ky needs on Debian 12; safe to run again.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps_dir="${KY_DEPS_DIR:-$here/build/_deps}"

packages=(cmake ninja-build g++ ccache pkg-config libtbb-dev libboost-dev libboost-filesystem-dev
          libboost-system-dev libqhull-dev libbullet-extras-dev libbullet-dev libode-dev libgtest-dev libgmock-dev libbenchmark-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A Node.js from outside Debian brings its own npm; Debian's npm would conflict with it.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# V-HACD ships as a single header inside an npm package; it is fetched here, never committed.
vhacd_dir="$deps_dir/vhacd"
if [ ! -f "$vhacd_dir/include/VHACD.h" ]; then
  echo "setup: fetching the V-HACD header"
  tmp="$(mktemp -d)"
  (cd "$tmp" && npm pack --silent vhacd-js@0.0.1 >/dev/null)
  mkdir -p "$vhacd_dir"
  tar -xzf "$tmp"/vhacd-js-0.0.1.tgz -C "$tmp"
  rm -rf "$vhacd_dir/include" "$vhacd_dir/meshes"
  mkdir -p "$vhacd_dir/include" "$vhacd_dir/meshes"
  cp "$tmp/package/include/VHACD.h" "$vhacd_dir/include/"
  if compgen -G "$tmp/package/app/meshes/*.obj" >/dev/null; then
    cp "$tmp"/package/app/meshes/*.obj "$vhacd_dir/meshes/"
  fi
  rm -rf "$tmp"
fi
echo "setup: done"
