#!/usr/bin/env bash
# Runs the tests that step or share state on several threads under ThreadSanitizer, against a
# oneTBB built with it (an uninstrumented TBB hides the ordering its tasks give, and reports races
# that are not there). Debian 12, as root; safe to run again. Not part of scripts/test.sh.
#   scripts/tsan.sh [programs...]      e.g. scripts/tsan.sh test_ky_universe bench_threaded_step
# The instrumented TBB is built once, from Debian's source package of the installed libtbb, into
# build/tbb-tsan/<version>; the tree is build/tsan.
set -euo pipefail
# shellcheck source=scripts/trees.sh
source "$(dirname "${BASH_SOURCE[0]}")/trees.sh"
bash "$here/scripts/setup.sh"
jobs="${KY_TSAN_JOBS:-$(nproc)}"
tsan_tree="$here/build/tsan"

# --- oneTBB with -fsanitize=thread, from the source of the very package installed ------------------
tbb_package="$(dpkg-query -W -f='${source:Package}' libtbb12)"
tbb_version="$(dpkg-query -W -f='${source:Version}' libtbb12)"
tbb_prefix="$here/build/tbb-tsan/$tbb_version"
if [ ! -f "$tbb_prefix/.built" ]; then
  echo "tsan: building $tbb_package $tbb_version with ThreadSanitizer into $tbb_prefix"
  export DEBIAN_FRONTEND=noninteractive
  dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q "install ok installed" ||
    apt-get install -y -qq --no-install-recommends dpkg-dev
  if ! apt-cache showsrc "$tbb_package" 2>/dev/null | grep -qx "Version: $tbb_version"; then
    # Debian's source archive, beside the binary one this machine already uses.
    codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    cat >/etc/apt/sources.list.d/ky-tsan-src.sources <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get update -qq
  fi
  source_version="$tbb_version"
  if ! apt-cache showsrc "$tbb_package" | grep -qx "Version: $tbb_version"; then
    # The archive has moved on: the tree compiles against the built library's own headers, so a
    # later source of the package serves as well.
    source_version="$(apt-cache showsrc "$tbb_package" | sed -n 's/^Version: //p' | sort -V | tail -1)"
    echo "tsan: the source of $tbb_version is gone from the archive; building $source_version"
  fi
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  # Unpacked with Debian's patches applied: the library the installed package was built from. apt
  # checks the files against the archive's signed index; dpkg-source warns that it cannot check the
  # maintainer's signature without Debian's keyring, which it does not need.
  (cd "$work" && apt-get source -qq --download-only "$tbb_package=$source_version" &&
     dpkg-source -x ./*.dsc src >/dev/null)
  # Only libtbb: without its own allocator beside it, TBB allocates through malloc, which the
  # sanitizer follows (memory that an uninstrumented allocator hands on looks shared).
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX="$tbb_prefix" -DCMAKE_INSTALL_LIBDIR=lib -DTBB_SANITIZE=thread \
    -DTBB_TEST=OFF -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF -DTBB4PY_BUILD=OFF \
    -DTBB_DISABLE_HWLOC_AUTOMATIC_SEARCH=ON -DCMAKE_CXX_FLAGS=-Wno-tsan >/dev/null
  # GCC's notes that the sanitizer does not model TBB's fences would fill the screen.
  cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; exit 1; }
  rm -rf "$tbb_prefix"
  cmake --install "$work/build" >/dev/null
  echo "$tbb_package $source_version" >"$tbb_prefix/.built"
  rm -rf "$work"
  trap - EXIT
fi

# --- the tree: our code with -fsanitize=thread, linked to that TBB ---------------------------------
tsan_options=(-DKY_SANITIZE=OFF -DKY_SANITIZE_THREAD=ON -DKY_BUILD_TESTS=ON -DKY_BUILD_BENCHMARKS=ON
              -DKY_BUILD_EXAMPLES=ON -DCMAKE_PREFIX_PATH="$tbb_prefix" -DTBB_DIR="$tbb_prefix/lib/cmake/TBB")
# Every test program, the threaded step's benchmark and the example by default: nearly all of them
# step on the frame's pool (about half an hour on eight cores, most of it the drive and scene
# tests). Named programs (CTest labels) build and run alone.
if [ "$#" -gt 0 ]; then
  bash "$here/scripts/build.sh" "$tsan_tree" "${tsan_options[@]}" -- "$@"
  label="^($(IFS='|'; echo "$*"))\$"
else
  bash "$here/scripts/build.sh" "$tsan_tree" "${tsan_options[@]}"
  label='.'
fi
# The system TBB's copy would be as good as none: the tree must have found the instrumented one.
grep -q "^TBB_DIR:.*=$tbb_prefix/" "$tsan_tree/CMakeCache.txt"

# halt_on_error: the first race fails its test. With TBB instrumented nothing needs suppressing.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
ctest --test-dir "$tsan_tree" -j "$jobs" -L "$label" "${ctest_options[@]}"
