#!/usr/bin/env bash
# The README's two commands on one tree, in the order that once left the tests out: a tree whose
# tests an older example command switched off, then the example command, then the test command's
# configuration. The test programs must be built and found by CTest, the example command run
# again must change nothing of that, and a CTest run that finds no test must fail.
# Usage: check_commands.sh <scratch tree>   (removed at the end)
set -euo pipefail
tree="$1"
# shellcheck source=scripts/trees.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/trees.sh"
export KY_RELEASE_TREE="$tree"
rm -rf "$tree"
trap 'rm -rf "$tree"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# One small test program stands for all of them: the point is the tree's options, not the tests.
program=test_math
run_tests() { ctest --test-dir "$tree" "${ctest_options[@]}" -L "^$program\$"; }

cmake -S "$here" -B "$tree" -G Ninja -DKY_DEPS_DIR="${KY_DEPS_DIR:-$here/build/_deps}" -DKY_BUILD_TESTS=OFF \
  -DKY_BUILD_BENCHMARKS=OFF >/dev/null

echo "== the example command"
out="$(bash "$here/scripts/run-example.sh")" || fail "the example command failed"
grep -q "All bodies asleep" <<<"$out" || fail "the example did not run to its end: $out"

echo "== the test command's configuration, building $program"
bash "$here/scripts/build.sh" "$tree" "${test_options[@]}" -- "$program"
grep -qx 'KY_BUILD_TESTS:BOOL=ON' "$tree/CMakeCache.txt" || fail "the test command left the tests off"
log="$(run_tests)" || fail "CTest failed: $log"
grep -Eq '100% tests passed, 0 tests failed out of [1-9]' <<<"$log" || fail "CTest ran no test: $log"

echo "== the example command again"
bash "$here/scripts/run-example.sh" >/dev/null || fail "the example command failed the second time"
grep -qx 'KY_BUILD_TESTS:BOOL=ON' "$tree/CMakeCache.txt" || fail "the example command switched the tests off"
log="$(run_tests)" || fail "CTest failed after the example: $log"
grep -Eq '100% tests passed, 0 tests failed out of [1-9]' <<<"$log" || fail "CTest ran no test: $log"

echo "== a run that finds no test"
if ctest --test-dir "$tree" "${ctest_options[@]}" -R '^no test has this name$' >/dev/null 2>&1; then
  fail "a CTest run with no test passed"
fi
echo "the commands keep the tests"
