#!/usr/bin/env bash
# Sets up, then builds and runs every test twice: an optimised build with assertions, and an
# AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
jobs="$(nproc)"

echo "== optimised build"
bash "$here/scripts/build.sh" "$here/build/release"
ctest --test-dir "$here/build/release" -j "$jobs" --output-on-failure

echo "== sanitizer build"
bash "$here/scripts/build.sh" "$here/build/asan" -DKY_SANITIZE=ON -DKY_BUILD_BENCHMARKS=OFF -DKY_BUILD_EXAMPLES=OFF
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir "$here/build/asan" -j "$jobs" --output-on-failure
