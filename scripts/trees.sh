# shellcheck shell=bash disable=SC2034
# Sourced by the commands: where the build trees are and the options each command states. Every
# command states each option it depends on, so the order in which they run changes nothing.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The optimised tree, shared by the example and the tests (KY_RELEASE_TREE moves it: the check of
# the commands runs them on a scratch tree); the sanitizer tree, the tests' alone.
release_tree="${KY_RELEASE_TREE:-$here/build/release}"
asan_tree="$here/build/asan"
# The example builds only its own program and the libraries: it leaves the tree's test and
# benchmark choices as they are.
example_options=(-DKY_SANITIZE=OFF -DKY_BUILD_EXAMPLES=ON)
example_targets=(kyExample)
test_options=(-DKY_SANITIZE=OFF -DKY_BUILD_TESTS=ON -DKY_BUILD_BENCHMARKS=ON -DKY_BUILD_EXAMPLES=ON)
asan_options=(-DKY_SANITIZE=ON -DKY_BUILD_TESTS=ON -DKY_BUILD_BENCHMARKS=OFF -DKY_BUILD_EXAMPLES=OFF)
# A run that finds no test fails.
ctest_options=(--no-tests=error --output-on-failure)
