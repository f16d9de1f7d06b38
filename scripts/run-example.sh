#!/usr/bin/env bash
# Sets up, builds and runs the example host program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build/release" -DKY_BUILD_TESTS=OFF -DKY_BUILD_BENCHMARKS=OFF
"$here/build/release/bin/kyExample" "$@"
