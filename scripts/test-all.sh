#!/usr/bin/env bash
# All tests, from scratch: installs what is missing, builds the seven trees
# (native with tests, tools and benchmarks; the web page with Emscripten; the
# 32-bit Windows product; the x86-64 Windows product with its tests;
# AddressSanitizer + UndefinedBehaviorSanitizer with the fault-injection
# switch; ThreadSanitizer; libFuzzer), then runs the native tests, the
# desktop integrations (the gdk-pixbuf loader, the thumbnailer, a viewer and
# tessel mount), the Python package and the Qt image plug-ins, the page's
# tests in headless Chromium, the check of both products' DLLs, the x86-64
# tests under Wine, the 32-bit product under 32-bit Wine against the native
# results, the imaging codec of both products under Wine (the 32-bit ones in
# the 32-bit VM where the kernel cannot run them), the sanitized
# tests, the tests that run on several threads under ThreadSanitizer and
# short fuzz runs. Ends with the line
#   tests: N passed, M failed
# and exits nonzero if anything failed. A build that fails counts as one
# failed test, and its tests are skipped.
set -uo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo"

passed=0
failed=0
failures=()
timings=()

# stage NAME COMMAND...: runs a step, prints its time and records a failure.
stage() {
  local name=$1
  shift
  echo
  echo "=== $name"
  local start status
  start=$(now)
  "$@"
  status=$?
  local seconds=$(($(now) - start))
  local verdict="" said=""
  if [[ $status -ne 0 ]]; then
    verdict='  FAILED' said=", FAILED (exit $status)"
  fi
  timings+=("$(printf '%-28s %5d s%s' "$name" "$seconds" "$verdict")")
  echo "=== $name: ${seconds} s$said"
  return $status
}

# A build that fails is one failed test, so that it shows in the count.
build_stage() {
  stage "build $1" build "$1" && return 0
  failed=$((failed + 1))
  failures+=("build $1")
  return 1
}

# logged FILE COMMAND...: runs the command, its output shown and kept.
logged() {
  local log=$1
  shift
  "$@" 2>&1 | tee "$log"
  return "${PIPESTATUS[0]}"
}

# add_counts NAME STATUS FAILED TOTAL: adds a suite's counts, read from its
# summary (TOTAL empty: there was none, the suite did not run at all). A
# suite that failed without a failed test counts one failure more.
add_counts() {
  local name=$1 status=$2 bad=$3 total=$4
  if [[ -n $total ]]; then
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    [[ $bad -eq 0 && $status -eq 0 ]] && return 0
    [[ $bad -eq 0 ]] && failed=$((failed + 1))
  else
    failed=$((failed + 1))
  fi
  failures+=("$name")
  return 1
}

# tests NAME COMMAND...: runs a suite and adds its counts, read from its
# summary line: ctest's, or "N passed, M failed" (perhaps after a word and a
# colon) of a suite of our own.
tests() {
  local name=$1
  shift
  local log status line
  local summaries='^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+'
  summaries+='|^([^:]*: )?[0-9]+ passed, [0-9]+ failed$'
  log=$(mktemp)
  stage "$name" logged "$log" "$@"
  status=$?
  # Windows programs end their lines with CR LF.
  line=$(tr -d '\r' <"$log" | grep -E "$summaries" | tail -n 1)
  rm -f "$log"
  local bad="" total=""
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    bad=${BASH_REMATCH[1]}
    total=${BASH_REMATCH[2]}
  elif [[ $line =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
    bad=${BASH_REMATCH[2]}
    total=$((BASH_REMATCH[1] + bad))
  fi
  add_counts "$name" "$status" "$bad" "$total"
}

# node_tests NAME COMMAND...: runs a suite of Node.js's test runner (with
# its reporter that lists every test) and adds its counts, read from its
# closing lines.
node_tests() {
  local name=$1
  shift
  local log status pass fail
  log=$(mktemp)
  stage "$name" logged "$log" "$@"
  status=$?
  pass=$(sed -nE 's/^ℹ pass ([0-9]+)$/\1/p' "$log" | tail -n 1)
  fail=$(sed -nE 's/^ℹ fail ([0-9]+)$/\1/p' "$log" | tail -n 1)
  rm -f "$log"
  local total=""
  [[ -n $pass && -n $fail ]] && total=$((pass + fail))
  add_counts "$name" "$status" "${fail:-0}" "$total"
}

# Short, reproducible fuzz runs from each target's seed corpus, on a copy:
# libFuzzer adds what it finds to its corpus directory.
fuzz_runs() {
  local name exe seeds regressions scratch status=0
  for exe in "$buildRoot"/fuzz/fuzz/*_fuzz; do
    [[ -x $exe ]] || continue
    name=$(basename "$exe")
    # Seeds of bromvale_fuzz live in fuzz/seeds/bromvale; every input that
    # ever found a fault, if any did, starts the run too.
    seeds=$repo/fuzz/seeds/${name%_fuzz}
    regressions=$repo/fuzz/regressions/${name%_fuzz}
    scratch=$(mktemp -d)
    cp -R "$seeds/." "$scratch/"
    [[ -d $regressions ]] && cp -R "$regressions/." "$scratch/"
    mkdir -p "$buildRoot/fuzz/artifacts"
    echo "fuzz: $name, $(find "$scratch" -type f | wc -l) seeds, log in build/fuzz/$name.log"
    if "$exe" -runs=50000 -seed=1 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$buildRoot/fuzz/artifacts/$name-" "$scratch" >"$buildRoot/fuzz/$name.log" 2>&1; then
      tail -n 12 "$buildRoot/fuzz/$name.log"
      passed=$((passed + 1))
    else
      tail -n 80 "$buildRoot/fuzz/$name.log"
      failed=$((failed + 1))
      failures+=("fuzz $name (inputs in build/fuzz/artifacts)")
      status=1
    fi
    rm -rf "$scratch"
  done
  return $status
}

totalStart=$(now)

if ! stage "install dependencies" "$repo/scripts/install-deps.sh"; then
  echo "tests: 0 passed, 1 failed"
  exit 1
fi

rm -rf "$buildRoot/native" "$buildRoot/win32" "$buildRoot/win64" "$buildRoot/asan" \
  "$buildRoot/tsan" "$buildRoot/fuzz" "$buildRoot/web" "$buildRoot/web-test" "$distRoot"
mkdir -p "$buildRoot"

# Where the kernel cannot run 32-bit programs, the 32-bit stages run in the
# 32-bit VM: its image, if this machine has none cached, is built from
# Debian's packages while the trees build (mostly downloading and
# unpacking), and waited for before those stages.
vmImage=""
if ! kernel_runs_32bit; then
  "$repo/scripts/vm32.sh" image >"$buildRoot/vm32-image.log" 2>&1 &
  vmImage=$!
fi
# The 32-bit VM's image, if the stages need one: true when they can run.
vm_image_ready() {
  [[ -n $vmImage ]] || return 0
  wait "$vmImage"
  local status=$?
  cat "$buildRoot/vm32-image.log"
  return $status
}

ctestArgs=(-j "$jobs" --no-tests=error --timeout 600 --output-on-failure)

nativeBuilt=false
win32Built=false
win64Built=false
if build_stage native; then
  nativeBuilt=true
  tests "native tests" ctest --test-dir "$buildRoot/native" "${ctestArgs[@]}"
  # The loader, the MIME type, the thumbnailer, a viewer and tessel mount,
  # installed and run with the real desktop components.
  tests "desktop tests" "$repo/scripts/test-desktop.sh" "$buildRoot/native"
  # The Python package with Pillow, and the Qt image plug-ins with Qt 5,
  # Qt 6 and a Qt viewer.
  tests "Python and Qt tests" "$repo/scripts/test-python-qt.sh" "$buildRoot/native"
fi
# The page is checked against the native build's tessel.
if build_stage web && $nativeBuilt; then
  node_tests "page tests" "$repo/scripts/test-web.sh"
fi
if build_stage win32; then
  win32Built=true
  tests "DLL check" ctest --test-dir "$buildRoot/win32" -L static "${ctestArgs[@]}"
fi
if build_stage win64; then
  win64Built=true
  tests "DLL check x86-64" ctest --test-dir "$buildRoot/win64" -L static "${ctestArgs[@]}"
  tests "Wine tests" "$repo/scripts/test-wine.sh" "$buildRoot/win64"
fi
# The product DLLs against the native build's results, and below their
# imaging codec; in the 32-bit VM where the kernel cannot run them.
vmReady=true
if $win32Built && [[ -n $vmImage ]] && ! stage "32-bit VM image" vm_image_ready; then
  vmReady=false
  failed=$((failed + 2))
  failures+=("32-bit Wine tests and WIC codec i686 (no 32-bit VM image)")
fi
if $nativeBuilt && $win32Built && $vmReady; then
  tests "32-bit Wine tests" "$repo/scripts/test-wine32.sh"
fi
# The imaging codec as Windows programs meet it, against the native decoder.
if $nativeBuilt && $win64Built; then
  tests "WIC codec x86-64" "$repo/scripts/test-wic.sh" win64
fi
if $nativeBuilt && $win32Built && $vmReady; then
  tests "WIC codec i686" "$repo/scripts/test-wic.sh" win32
fi
if build_stage asan; then
  # Leaks count as failures too; UBSan reports with a stack.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    tests "sanitizer tests" ctest --test-dir "$buildRoot/asan" "${ctestArgs[@]}"
fi
if build_stage tsan; then
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    tests "thread sanitizer tests" ctest --test-dir "$buildRoot/tsan" "${ctestArgs[@]}"
fi
if build_stage fuzz; then
  stage "fuzz runs" fuzz_runs
fi

echo
echo "=== timings"
printf '%s\n' "${timings[@]}"
printf '%-28s %5d s\n' "total" "$(($(now) - totalStart))"
echo
echo "=== deliverables"
find "$distRoot" -type f 2>/dev/null | sort | sed "s|^$repo/||"
if [[ ${#failures[@]} -gt 0 ]]; then
  echo
  echo "=== failed: ${failures[*]}"
fi
echo
echo "tests: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
