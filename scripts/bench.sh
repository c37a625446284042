#!/usr/bin/env bash
# Builds the native Release tree with the benchmarks and runs each with its
# normal settings. Benchmarks print their own figures and ratios.
# wasm_bench also needs the web build (its WebAssembly half) and KZX
# pictures: it gets every corpus picture of art/ and photo/ made by
# `tessel encode` in each encoding, as a user makes them, in
# build/wasm-bench-pictures.
# tessel_bench (bench/tessel_bench.sh) times `tessel extract` against
# `tar -x` of the same files.
# wine_bench times the decoders alone as the Windows products build them,
# under Wine, beside the native build, on the same pictures as wasm_bench:
# x86-64, and i686 where the kernel runs 32-bit programs itself. Elsewhere
# they run only in the 32-bit VM, whose whole machine is emulated: a ratio
# measured there would be the emulator's, not the processor's, so it says
# so and leaves i686 out.
# python_qt_bench (bench/python_qt_bench.sh) times the Pillow plug-in and the
# Qt image plug-ins against PNG through the same Pillow and Qt.
# Usage: scripts/bench.sh [BENCH_NAME...]   (default: every benchmark)
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo"

"$repo/scripts/install-deps.sh"
names=("$@")
[[ ${#names[@]} -gt 0 ]] || names=(bromvale_bench pelko_bench wasm_bench wine_bench tessel_bench)

# The corpus pictures as KZX files, both encodings where the picture allows.
wasm_bench_pictures() {
  local pictures=$buildRoot/wasm-bench-pictures source name encoding
  cmake --build "$buildRoot/native" -j "$jobs" --target tessel bromvale pelko >/dev/null
  rm -rf "$pictures"
  mkdir -p "$pictures"
  for source in "$repo"/tests/data/corpus/{art,photo}/*.png; do
    name=$(basename "$source" .png)
    for encoding in bitstream chunked; do
      "$buildRoot/native/tools/tessel/tessel" encode --encoding "$encoding" "$source" \
        "$pictures/$name.$encoding.kzx" >/dev/null 2>&1 ||
        echo "bench: $name cannot be encoded $encoding; left out" >&2
    done
  done
  echo "$pictures"
}

# The decoder timer (wasm_bench's one-file mode) of a Windows build, with
# the benchmarks switched on in it.
windows_decoder_timer() {
  local name=$1
  configure "$name" >/dev/null
  cmake -S "$repo" -B "$buildRoot/$name" -DTESSEL_BENCH=ON >/dev/null
  cmake --build "$buildRoot/$name" -j "$jobs" --target wasm_bench >/dev/null
  echo "$buildRoot/$name/bench/wasm_bench.exe"
}

# Per picture the best of three alternated rounds of each build, its
# megapixels per second, and each Windows build's speed over native's; the
# geometric means per encoding. Every build must decode the same pixels.
wine_bench() {
  local pictures builds=(native) timers=("$buildRoot/native/bench/wasm_bench") name
  pictures=$(wasm_bench_pictures)
  for name in win64 win32; do
    if [[ $name == win32 ]] && ! kernel_runs_32bit; then
      echo "wine_bench: i686 left out: this kernel does not run 32-bit programs, and in the" \
        "32-bit VM (emulated) the ratio would be the emulator's, not the processor's" >&2
      continue
    fi
    builds+=("$name")
    timers+=("$(windows_decoder_timer "$name")")
  done
  local picture i wine64=/usr/lib/wine/wine64 wine32=/usr/lib/wine/wine
  for _ in 1 2 3; do
    for picture in "$pictures"/*.kzx; do
      for i in "${!builds[@]}"; do
        case ${builds[$i]} in
          native) echo "${builds[$i]} $(basename "$picture") $("${timers[$i]}" --one "$picture")" ;;
          win64) echo "${builds[$i]} $(basename "$picture") $(WINEPREFIX=$buildRoot/win64/wineprefix \
            WINEDEBUG=-all "$wine64" "${timers[$i]}" --one "$picture")" ;;
          win32) echo "${builds[$i]} $(basename "$picture") $(LANG=C WINEARCH=win32 \
            WINEPREFIX=$buildRoot/win32/wineprefix WINEDEBUG=-all "$wine32" "${timers[$i]}" --one "$picture")" ;;
        esac
      done
    done
  done | python3 "$repo/bench/wine_bench_table.py" "${builds[@]}"
}

configure native
status=0
for name in "${names[@]}"; do
  # A benchmark of tessel as a user runs it is a script that times it.
  if [[ -f $repo/bench/$name.sh ]]; then
    cmake --build "$buildRoot/native" -j "$jobs" --target tessel bromvale pelko >/dev/null
    echo
    echo "=== $name"
    bash "$repo/bench/$name.sh" "$buildRoot/native/tools/tessel/tessel" "$buildRoot/native/plugins" ||
      { echo "bench: $name failed (exit $?)"; status=1; }
    continue
  fi
  if [[ $name == wine_bench ]]; then
    cmake --build "$buildRoot/native" -j "$jobs" --target wasm_bench >/dev/null
    echo
    echo "=== $name"
    wine_bench || { echo "bench: $name failed"; status=1; }
    continue
  fi
  cmake --build "$buildRoot/native" -j "$jobs" --target "$name"
  arguments=()
  if [[ $name == wasm_bench ]]; then
    build web wasm_bench >/dev/null
    pictures=$(wasm_bench_pictures)
    arguments=(--wasm "$buildRoot/web/bench/wasm_bench.js" "$pictures"/*.kzx)
  fi
  echo
  echo "=== $name"
  "$buildRoot/native/bench/$name" "${arguments[@]}" || { echo "bench: $name failed (exit $?)"; status=1; }
done
exit $status
