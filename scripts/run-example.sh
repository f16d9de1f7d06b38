#!/usr/bin/env bash
# Sets up, builds and runs the example host program.
set -euo pipefail
# shellcheck source=scripts/trees.sh
source "$(dirname "${BASH_SOURCE[0]}")/trees.sh"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$release_tree" "${example_options[@]}" -- "${example_targets[@]}"
"$release_tree/bin/kyExample" "$@"
