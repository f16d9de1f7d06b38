#!/usr/bin/env bash
# Builds the scene program in the optimised tree and runs every scene in Ky and in the peer
# engines on one pinned core, writing the table to benchmarks/scenes/results.md.
#   bash benchmarks/scenes/run.sh [--no-setup] [bench_scenes options, e.g. --seconds 2 --runs 1]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=../../scripts/trees.sh
source "$here/scripts/trees.sh"
setup=1
if [ "${1:-}" = "--no-setup" ]; then
  setup=0
  shift
fi
# The set-up installs the peers' development packages (Bullet, ODE); without them the program
# reports Ky alone.
if [ "$setup" = 1 ]; then
  bash "$here/scripts/setup.sh"
fi
bash "$here/scripts/build.sh" "$release_tree" -DKY_SANITIZE=OFF -DKY_BUILD_BENCHMARKS=ON -- bench_scenes
# One thread for every engine: the first core this process may use.
core="$(taskset -cp $$ | sed 's/.*: *//; s/[,-].*//')"
taskset -c "$core" "$release_tree/bin/bench_scenes" --out "$here/benchmarks/scenes/results.md" "$@"
