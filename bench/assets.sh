#!/bin/sh
# Builds and runs the asset-serving benchmark: the interface module through the provider against
# its plain file. Usage: bench/assets.sh [rounds]  (build folder: $BUILD_DIR, default build-bench)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
if [ ! -f "$root/web/dist/index.html" ]; then
  echo "web/dist is missing: build the web interface first (cd web && npm run build)" >&2
  exit 1
fi
generator=
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" $generator -DCMAKE_BUILD_TYPE=Release -DQL_BUILD_QT=OFF >/dev/null
cmake --build "$build" --target shell_assets_bench >/dev/null
"$build/shell/bench/shell_assets_bench" "${1:-200}"
