# The Windows stage of scripts/test: the layers below Qt cross-built with MinGW-w64 and their
# tests run under Wine, in a prefix of their own under the build folder. Sourced, not run.

QL_WIN_BUILD="${QL_WIN_BUILD_DIR:-$QL_ROOT/build-win}"

# Only scripts/test uses this build, so its warnings are errors.
ql_build_windows() {
  ql_say "Building the Windows layers (MinGW-w64)"
  cmake -S "$QL_ROOT" -B "$QL_WIN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$QL_ROOT/cmake/mingw-w64.cmake" -DQL_BUILD_QT=OFF -DQL_BUILD_SERVICE=OFF \
    -DQL_WERROR=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null &&
    cmake --build "$QL_WIN_BUILD" --parallel "$(nproc)"
}

# Runs each Windows test program once under Wine and prints "windows: N passed, N failed".
ql_run_windows_tests() {
  local wine=/usr/lib/wine/wine64
  export WINEPREFIX="$QL_WIN_BUILD/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # No display: these are console programs, and Wine needs none for them.
  local passed=0 failed=0 program name counts
  for program in "$QL_WIN_BUILD"/bin/*_tests.exe; do
    name=$(basename "$program" .exe)
    rm -f "$QL_WIN_BUILD/bin/$name.json"
    (cd "$QL_WIN_BUILD/bin" && env -u DISPLAY "$wine" "$program" --gtest_brief=1 \
      "--gtest_output=json:$name.json" >"$QL_WIN_BUILD/$name.log" 2>&1)
    local code=$?
    cat "$QL_WIN_BUILD/$name.log"
    # A program that crashed has written no report, which counts as one failure.
    read -r -a counts < <(node "$QL_ROOT/scripts/lib/counts.mjs" gtest "$QL_WIN_BUILD/bin/$name.json" "$code")
    passed=$((passed + counts[0]))
    failed=$((failed + counts[1]))
  done
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  echo "windows: $passed passed, $failed failed"
}
