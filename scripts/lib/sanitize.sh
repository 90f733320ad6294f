# The sanitizer build of scripts/test and scripts/fuzz: clang-16 with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer (QL_FUZZ=ON), without the Qt backend. Its ctest runs
# the tests below Qt and replays every fuzz target's corpus and crash inputs under the sanitizers;
# scripts/fuzz runs campaigns with its targets. Sourced after setup.sh, not run.

QL_FUZZ_BUILD="${QL_FUZZ_BUILD_DIR:-$QL_ROOT/build-fuzz}"
# llvm-16 for its symbolizer: without it the reports have no function names or lines.
QL_SANITIZER_PACKAGES=(clang-16 libfuzzer-16-dev libclang-rt-16-dev llvm-16)
# The runtime finds no symbolizer of its own version by itself (a plain llvm-symbolizer on the
# path may be an older one, which it refuses).
export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-16

# The build embeds a copy of the pages the native build made: with web/dist as its source it
# would rebuild web/dist itself, and the native build would then embed the pages again.
ql_configure_sanitizer() {
  local dist="$QL_FUZZ_BUILD/web-dist"
  mkdir -p "$QL_FUZZ_BUILD"
  rm -rf "$dist"
  if [ -d "$QL_ROOT/web/dist" ]; then
    cp -a "$QL_ROOT/web/dist" "$dist"
  fi
  if ! cmake -S "$QL_ROOT" -B "$QL_FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DQL_FUZZ=ON -DQL_BUILD_QT=OFF "-DQL_WEB_DIST=$dist" \
      >"$QL_FUZZ_BUILD/configure.log" 2>&1; then
    cat "$QL_FUZZ_BUILD/configure.log"
    return 1
  fi
}

# ql_build_sanitizer [targets...]: every target when none is named.
ql_build_sanitizer() {
  local targets=()
  [ "$#" -eq 0 ] || targets=(--target "$@")
  ql_configure_sanitizer && cmake --build "$QL_FUZZ_BUILD" --parallel "$(nproc)" "${targets[@]}"
}

# A fault stops the process that meets it (halt_on_error), leaks are faults too. Reports go to
# files under <folder> rather than to stderr, since a test keeps its children's stderr to itself
# (the stand-in service's goes to a log in a temporary folder): ql_sanitizer_reports reads them.
ql_sanitizer_env() { # ql_sanitizer_env <folder>
  rm -rf "$1"
  mkdir -p "$1"
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$1/report"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$1/report"
}

# Prints every report in <folder> and fails when there is one.
ql_sanitizer_reports() { # ql_sanitizer_reports <folder>
  local report found=1
  for report in "$1"/*; do
    [ -s "$report" ] || continue
    echo "---- sanitizer report: $report"
    cat "$report"
    found=0
  done
  [ "$found" -ne 0 ]
}

# The sanitizer build's tests and fuzz replays; prints "sanitizers: N passed, N failed". The Qt
# tests are left out (the web engine's own libraries mismatch new and delete and leak), and so are
# the two that only drive other tools (cmake, the MinGW compiler) and run in the native build.
ql_run_sanitizer_tests() {
  local reports="$QL_FUZZ_BUILD/sanitizer-reports" junit="$QL_FUZZ_BUILD/ctest-junit.xml"
  local passed failed skipped code
  rm -f "$junit"
  ql_sanitizer_env "$reports"
  ctest --test-dir "$QL_FUZZ_BUILD" --output-on-failure --parallel "$(nproc)" --timeout 300 -LE qt \
    -E '^shell_(windows_sources_compile|web_build_follows_sources)$' --output-junit "$junit"
  code=$?
  read -r passed failed skipped < <(node "$QL_ROOT/scripts/lib/counts.mjs" junit "$junit" "$code")
  if ! ql_sanitizer_reports "$reports"; then
    echo "FAILED: the sanitizers reported faults (above), in the tests or in processes they started"
    failed=$((failed + 1))
  fi
  echo "sanitizers: $passed passed, $failed failed, $skipped skipped"
}
