#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh <build-dir> [cmake args...] [-- targets...]
# Without targets, everything the tree's options enable is built.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift
cmake_args=()
targets=()
while [ "$#" -gt 0 ]; do
  if [ "$1" = "--" ]; then
    shift
    targets=("$@")
    break
  fi
  cmake_args+=("$1")
  shift
done
# ccache keeps its default cache, shared by every clone and tree on the machine. Paths are hashed
# relative to the clone and the tree's folder is left out, so a fresh clone elsewhere reuses the
# objects of the last one.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# The test programs precompile their framework's headers; ccache caches such sources only with
# these allowances.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
cmake -S "$here" -B "$dir" -G Ninja -DKY_DEPS_DIR="${KY_DEPS_DIR:-$here/build/_deps}" \
  ${cmake_args[@]+"${cmake_args[@]}"} >/dev/null
jobs="$(nproc)"
if [ "${#targets[@]}" -gt 0 ]; then
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$dir" -j "$jobs"
fi
