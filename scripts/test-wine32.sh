#!/usr/bin/env bash
# The product itself under 32-bit Wine: the native build's host_calls records
# what the Linux plug-ins make of the samples and of damaged copies; then the
# 32-bit host_calls.exe loads dist/win32/Bromvale.dll and Pelko.dll by name,
# calls every export with the stack aligned to 4 bytes only, and compares
# everything byte for byte. Then the i686 builds of the test suites, through
# ctest. Where this machine's kernel cannot run 32-bit programs, the whole
# stage runs in the 32-bit VM (scripts/vm32.sh), on a copy of this tree.
# Build first:
#   source scripts/common.sh && build native && build win32
# Ends with "N passed, M failed".
set -uo pipefail
source "$(dirname "$0")/common.sh"

native=$buildRoot/native
win32=$buildRoot/win32
recorder=$native/tests/hostcalls/host_calls
checker=$win32/tests/hostcalls/host_calls.exe
for program in "$recorder" "$checker" "$distRoot/win32/Bromvale.dll" "$distRoot/win32/Pelko.dll"; do
  if [[ ! -f $program ]]; then
    echo "test-wine32: $program is missing (build native and win32 first)"
    echo "32-bit Wine tests: 0 passed, 1 failed"
    exit 1
  fi
done

if ! kernel_runs_32bit; then
  echo "test-wine32: this kernel does not run 32-bit programs; running the stage in the 32-bit VM"
  exec "$repo/scripts/vm32.sh" run scripts/test-wine32.sh "$@"
fi

windowsPath() { echo "Z:${1//\//\\}"; }

data=$win32/host-calls
rm -rf "$data"
echo "test-wine32: recording the native results in $data"
"$recorder" record "$distRoot/linux-x86_64" "$repo/samples" "$data"
recorded=$?

# The checks need no locale; the suites that do set their own.
export LANG=C LC_ALL=C
# The environment the test suites get from ctest, and $wine.
source "$win32/wine-environment.sh"
wineserver=${wine%/*}/wineserver
# Limits well above what a run in the 32-bit VM takes (a new prefix 1 to 4
# minutes, the checks about 5), so that a Wine that hangs fails the stage
# within the run's time.
prefixLimit=900 checkLimit=1200
# One server for the whole stage, from the prefix's creation to the last
# check: a server that quits when its last program ends can refuse the next
# program that starts at that moment ("recvmsg: Connection reset by peer").
# The server runs in the prefix, so the folder must exist first.
mkdir -p "$WINEPREFIX"
"$wineserver" -p
trap '"$wineserver" -k' EXIT
# Wine's own service processes start with the server's first program and
# then stay with the server: start them here, away from the pipes that the
# checks below are read through, which would otherwise never see their end.
start=$(now)
if seed_wine_prefix "$WINEPREFIX"; then
  echo "test-wine32: the 32-bit Wine prefix $WINEPREFIX copied from the VM's"
fi
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "test-wine32: creating the 32-bit Wine prefix $WINEPREFIX"
  firstProgram=(wineboot --init)
else
  firstProgram=(cmd /c exit)
fi
timeout "$prefixLimit" "$wine" "${firstProgram[@]}" </dev/null >/dev/null 2>&1
ready=$?
# On a slow machine wineboot can end with a failure of its own (53) after
# it has made the prefix; the prefix is what counts.
if [[ $ready -ne 0 && $ready -ne 124 && ${firstProgram[0]} == wineboot && -f $WINEPREFIX/system.reg ]]; then
  echo "test-wine32: wineboot ended with exit $ready, but the prefix is there"
  ready=0
fi
if [[ $ready -ne 0 ]]; then
  "$wineserver" -k
  [[ ${firstProgram[0]} == wineboot ]] && rm -rf "$WINEPREFIX"
  if [[ $ready -eq 124 ]]; then
    echo "test-wine32: Wine was not ready within $prefixLimit s"
  else
    echo "test-wine32: Wine's first program (${firstProgram[*]}) failed with exit $ready after $(($(now) - start)) s"
  fi
  echo "32-bit Wine tests: 0 passed, 1 failed"
  exit 1
fi
echo "test-wine32: Wine ready in $(($(now) - start)) s"

start=$(now)
log=$data/check.log
timeout "$checkLimit" "$wine" "$checker" check "$(windowsPath "$distRoot/win32")" \
  "$(windowsPath "$data")" 2>&1 | tee "$log"
checked=${PIPESTATUS[0]}
[[ $checked -ne 124 ]] || { echo "test-wine32: stopped after $checkLimit s"; "$wineserver" -k; }
echo "test-wine32: the 32-bit run took $(($(now) - start)) s"

# Windows programs end their lines with CR LF.
line=$(tr -d '\r' <"$log" | grep -E '^host calls: [0-9]+ passed, [0-9]+ failed$' | tail -n 1)
if [[ $line =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
  passed=${BASH_REMATCH[1]} failed=${BASH_REMATCH[2]}
else
  echo "test-wine32: host_calls.exe did not finish (exit $checked)"
  passed=0 failed=1
fi
[[ $recorded -eq 0 ]] || failed=$((failed + 1))
[[ $checked -eq 0 || $failed -gt 0 ]] || failed=$((failed + 1))

# The i686 builds of the test suites.
start=$(now)
ctest --test-dir "$win32" -LE static -j "$jobs" --no-tests=error --timeout 1200 \
  --output-on-failure 2>&1 | tee "$data/suites.log"
suites=${PIPESTATUS[0]}
echo "test-wine32: the i686 test suites took $(($(now) - start)) s"
line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$data/suites.log")
if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
  passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  failed=$((failed + BASH_REMATCH[1]))
  [[ $suites -eq 0 || ${BASH_REMATCH[1]} -gt 0 ]] || failed=$((failed + 1))
else
  failed=$((failed + 1))
fi
echo "32-bit Wine tests: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
