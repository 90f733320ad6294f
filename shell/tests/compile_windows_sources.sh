#!/bin/sh
# Compiles the Windows-only sources with the MinGW cross compiler: compile errors in code that
# this machine never runs show up here. Exit 77 (skipped) when the compiler is absent.
set -u
src=$1
out=$2
include=${3:-$src}  # the window shell's public headers
compiler=${QL_MINGW_CXX:-x86_64-w64-mingw32-g++}
if ! command -v "$compiler" >/dev/null 2>&1; then
  echo "SKIPPED: $compiler not found; the Windows sources were not compiled"
  exit 77
fi
mkdir -p "$out"
status=0
for file in "$src"/platform/*_win.cpp; do
  name=$(basename "$file" .cpp)
  if "$compiler" -std=c++20 -Wall -Wextra -Wpedantic -Werror -I"$src" -I"$include" -c "$file" -o "$out/$name.o"; then
    echo "compiled $name.cpp"
  else
    echo "FAILED: $name.cpp"
    status=1
  fi
done
exit $status
