#!/usr/bin/env bash
# Runs every test program of the x86-64 Windows build under Wine, each in
# the build's own Wine prefix, and fails if any fails. Build first:
#   source scripts/common.sh && build win64
# Usage: scripts/test-wine.sh [BUILD_DIR]   (default build/win64)
set -euo pipefail
source "$(dirname "$0")/common.sh"

# Absolute: Wine refuses a relative prefix.
dir=$(realpath -m "${1:-$buildRoot/win64}")
if [[ ! -f $dir/CTestTestfile.cmake ]]; then
  echo "test-wine: $dir is not a configured build (build win64 first)" >&2
  exit 1
fi

# The environment the tests get from ctest, and $wine.
source "$dir/wine-environment.sh"

# Make the prefix once, before any test: tests starting together on a fresh
# prefix would each try to make it.
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "test-wine: creating the Wine prefix $WINEPREFIX"
  start=$(now)
  "$wine" wineboot --init >/dev/null 2>&1 || true
  "${wine%/*}/wineserver" -w
  [[ -f $WINEPREFIX/system.reg ]] || { echo "test-wine: could not create $WINEPREFIX" >&2; exit 1; }
  echo "test-wine: prefix ready in $(($(now) - start)) s"
fi

# One server for the whole run: a server that quits when its last program
# ends can refuse the next program that starts at that moment ("recvmsg:
# Connection reset by peer"), and the suites start and end programs side by
# side. A suite failed now and then, in a few hundredths of a second.
wineserver=${wine%/*}/wineserver
"$wineserver" -p
trap '"$wineserver" -k' EXIT
# Wine's own service processes start with the server's first program and
# then stay with the server: start them here, away from the pipes that the
# tests read programs' output through, which would otherwise never end.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true

# The static check of the DLLs (label "static") runs apart, without Wine.
ctest --test-dir "$dir" -LE static -j "$jobs" --no-tests=error --timeout 600 --output-on-failure
