#!/usr/bin/env bash
# Formatting of every tracked source file, then clang-tidy (.clang-tidy) over
# the core library. Needs a configured build folder for the compile commands:
#   scripts/lint.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: no $build/compile_commands.json; configure the build first" >&2
  exit 2
fi
status=0
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror || status=1
# The generated version header must exist for the core's sources to parse.
clang-tidy -p "$build" --quiet --warnings-as-errors='*' common/core/*.cpp || status=1
exit $status
