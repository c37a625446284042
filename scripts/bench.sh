#!/usr/bin/env bash
# Builds the native Release tree with the benchmarks and runs each with its
# normal settings. Benchmarks print their own figures and ratios.
# wasm_bench also needs the web build (its WebAssembly half) and KZX
# pictures: it gets every corpus picture of art/ and photo/ made by
# `tessel encode` in each encoding, as a user makes them, in
# build/wasm-bench-pictures.
# tessel_bench (bench/tessel_bench.sh) times `tessel extract` against
# `tar -x` of the same files.
# Usage: scripts/bench.sh [BENCH_NAME...]   (default: every benchmark)
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo"

"$repo/scripts/install-deps.sh"
names=("$@")
[[ ${#names[@]} -gt 0 ]] || names=(bromvale_bench pelko_bench wasm_bench tessel_bench)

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
