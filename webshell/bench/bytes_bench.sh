#!/bin/sh
# Measures byte payloads from a page (100 MB through the loopback endpoint into the fs plug-in)
# against a plain write of the same file. Usage: webshell/bench/bytes_bench.sh [build dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../../build"}
bench="$build/bin/webshell_bytes_bench"
[ -x "$bench" ] || { echo "build webshell_bytes_bench first (ninja -C $build webshell_bytes_bench)" >&2; exit 1; }
exec "$here/../tests/qt/with_display.sh" "$bench"
