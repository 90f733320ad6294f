# The Windows stage of scripts/test: the layers below Qt cross-built with MinGW-w64 and their
# tests run under Wine, in a prefix of their own under the build folder. Sourced, not run.

QL_WIN_BUILD="${QL_WIN_BUILD_DIR:-$QL_ROOT/build-win}"

ql_build_windows() {
  ql_say "Building the Windows layers (MinGW-w64)"
  cmake -S "$QL_ROOT" -B "$QL_WIN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$QL_ROOT/cmake/mingw-w64.cmake" -DQL_BUILD_QT=OFF -DQL_BUILD_SERVICE=OFF \
    -DQL_WERROR="${QL_WERROR:-OFF}" >/dev/null &&
    cmake --build "$QL_WIN_BUILD" --parallel "$(nproc)"
}

# Runs each Windows test program once under Wine and prints "windows: N passed, N failed".
ql_run_windows_tests() {
  local wine=/usr/lib/wine/wine64
  export WINEPREFIX="$QL_WIN_BUILD/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # No display: these are console programs, and Wine needs none for them.
  local passed=0 failed=0 program log
  for program in "$QL_WIN_BUILD"/bin/*_tests.exe; do
    log="$QL_WIN_BUILD/$(basename "$program" .exe).log"
    (cd "$QL_WIN_BUILD/bin" && env -u DISPLAY "$wine" "$program" --gtest_brief=1 >"$log" 2>&1)
    local code=$?
    cat "$log"
    local ok bad
    ok=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\..*/\1/p' "$log" | tail -n 1)
    bad=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below.*/\1/p' "$log" | tail -n 1)
    passed=$((passed + ${ok:-0}))
    # A program that crashed or printed no summary counts as one failure.
    if [ -z "$ok" ] && [ -z "$bad" ]; then bad=1; fi
    if [ "$code" -ne 0 ] && [ "${bad:-0}" -eq 0 ]; then bad=1; fi
    failed=$((failed + ${bad:-0}))
  done
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  echo "windows: $passed passed, $failed failed"
}
