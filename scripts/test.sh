#!/usr/bin/env bash
# Sets up, then builds and runs every test twice: an optimised build with assertions, and an
# AddressSanitizer + UndefinedBehaviorSanitizer build. A run that finds no test fails.
set -euo pipefail
# shellcheck source=scripts/trees.sh
source "$(dirname "${BASH_SOURCE[0]}")/trees.sh"
bash "$here/scripts/setup.sh"
jobs="$(nproc)"

echo "== optimised build"
bash "$here/scripts/build.sh" "$release_tree" "${test_options[@]}"
ctest --test-dir "$release_tree" -j "$jobs" "${ctest_options[@]}"

echo "== sanitizer build"
bash "$here/scripts/build.sh" "$asan_tree" "${asan_options[@]}"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir "$asan_tree" -j "$jobs" "${ctest_options[@]}"
