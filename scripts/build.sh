#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh <build-dir> [extra cmake args...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift
# ccache keeps its default cache, shared by every clone on the machine.
cmake -S "$here" -B "$dir" -G Ninja -DKY_DEPS_DIR="$here/build/_deps" "$@" >/dev/null
jobs="$(nproc)"
cmake --build "$dir" -j "$jobs"
