#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, checks the installed headers include nothing
# left behind, then configures, builds and runs a small host against the prefix with
# find_package(Ky), from a copy outside the source tree; last, configures the same host with the
# repository as a subdirectory.
# Usage: check_install.sh <build tree> <source tree> <cmake generator> <C++ compiler> <deps dir>
set -euo pipefail
build="$1"
source_dir="$2"
generator="$3"
compiler="$4"
deps_dir="$5"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in lib/libKyCore.so lib/libKyPlatform.so lib/libKyMath.so lib/libKyFoundation.so bin/lomarinSimLauncher \
         lib/cmake/Ky/KyConfig.cmake include/Ky/Ky.h include/KyPlatform/KyPlatform.h include/KyMath/KyMath.h; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done

# Nothing installed as text points back into the source or build tree.
if grep -rIl -e "$source_dir/" -e "$build/" "$prefix" >/dev/null; then
  fail "installed files name the source or build tree: $(grep -rIl -e "$source_dir/" -e "$build/" "$prefix")"
fi

# Every quoted include of an installed header is installed too, beside it or on the package's
# include path.
missing=()
while IFS= read -r header; do
  dir="$(dirname "$header")"
  while IFS= read -r name; do
    [ -e "$dir/$name" ] || [ -e "$prefix/include/$name" ] || [ -e "$prefix/include/KyCore/$name" ] ||
      missing+=("${header#"$prefix/"} -> $name")
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$header")
done < <(find "$prefix/include" -name '*.h')
[ "${#missing[@]}" -eq 0 ] || fail "installed headers include what is not installed: ${missing[*]}"

# The host, copied out of the source tree so only the prefix can give it Ky.
cp -r "$(dirname "${BASH_SOURCE[0]}")/host" "$work/host"
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$work/host" -B "$work/build" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release ${launcher[@]+"${launcher[@]}"} >/dev/null ||
  fail "the host did not configure against the prefix"
cmake --build "$work/build" >/dev/null || fail "the host did not build against the prefix"
out="$("$work/build/kyHost" 2>"$work/host.err")" || fail "the host failed: $out $(cat "$work/host.err")"
echo "$out"
grep -q "^fell " <<<"$out" || fail "the host printed nothing of its step"
# A clean run of a host that set no log level prints nothing of the engine's, also pinned to one
# core, where the thread pool must ask for no worker the process cannot have.
[ ! -s "$work/host.err" ] || fail "the host's clean run printed: $(cat "$work/host.err")"
if command -v taskset >/dev/null 2>&1; then
  pinned="$(taskset -c 0 "$work/build/kyHost" 2>"$work/host.err")" || fail "the pinned host failed"
  [ "$pinned" = "$out" ] || fail "the pinned host printed otherwise: $pinned"
  [ ! -s "$work/host.err" ] || fail "the pinned host's clean run printed: $(cat "$work/host.err")"
fi

# The umbrella headers compile with the folders the README names for a host without the targets.
printf '#include "Ky/Ky.h"\n#include "KyMath/KyMath.h"\n#include "KyPlatform/KyPlatform.h"\nint main() { return 0; }\n' \
  >"$work/umbrella.cpp"
"$compiler" -std=c++17 -fsyntax-only -I"$prefix/include" -I"$prefix/include/KyCore" "$work/umbrella.cpp" ||
  fail "the umbrella headers need more than include/ and include/KyCore/"

# The libraries' own headers stay theirs: a host that includes one does not build.
mkdir -p "$work/inner"
for header in ZandBits.h broadphase/CxSmallSort.h frame/KyFrameTestHooks.h; do
  printf '#include "%s"\nint main() { return 0; }\n' "$header" >"$work/inner/main.cpp"
  if "$compiler" -std=c++17 -fsyntax-only -I"$prefix/include" -I"$prefix/include/KyCore" "$work/inner/main.cpp" \
       >/dev/null 2>&1; then
    fail "a host found the inner header $header"
  fi
done
for header in ZandBits.h CxSmallSort.h KyFrameTestHooks.h; do
  [ -z "$(find "$prefix/include" -name "$header")" ] || fail "the inner header $header is installed"
done

# The same host with the repository added as a subdirectory: configured only, as building the
# libraries again would take long; it must take neither the tests nor the host's build type.
cmake -S "$work/host" -B "$work/subdirectory" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
  -DKY_SOURCE_DIR="$source_dir" -DKY_DEPS_DIR="$deps_dir" ${launcher[@]+"${launcher[@]}"} >/dev/null ||
  fail "the host did not configure with the repository as a subdirectory"
grep -qx 'KY_BUILD_TESTS:BOOL=OFF' "$work/subdirectory/CMakeCache.txt" || fail "a host got Ky's tests"
grep -qx 'CMAKE_BUILD_TYPE:STRING=' "$work/subdirectory/CMakeCache.txt" || fail "Ky set the host's build type"
echo "the installed package serves a host"
