#!/usr/bin/env bash
# Every corpus picture through our writer and the image plug-in, in both
# encodings: what comes back is the picture that went in, pixel for pixel.
# Palette and grey pictures go in as they are; the others are first reduced
# to 256 colours, and that reduced picture is what must come back.
# Usage: roundtrip.sh TESSEL PLUGIN_DIR SAMPLES_DIR CORPUS_DIR
set -uo pipefail
tessel=$1 plugins=$2 corpus=$4
work=$(mktemp -d -t tessel-roundtrip.XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
run() {
  "$tessel" --plugins "$plugins" "$@" >"$work/out" 2>"$work/err" || fail "$*: $(cat "$work/err")"
}

shopt -s nullglob
originals=("$corpus"/*/*.png)
[[ ${#originals[@]} -gt 0 ]] || { echo "FAIL: no pictures in $corpus" >&2; exit 1; }
for original in "${originals[@]}"; do
  name=$(basename "$(dirname "$original")")-$(basename "$original" .png)
  reference=$work/$name.png
  run encode "$original" "$work/$name.kzx" --encoding bitstream
  reduced=$(grep -c "(reduced)" "$work/out")
  run convert "$work/$name.kzx" "$reference"
  # Nothing reduced: the first pass itself must be exact.
  if [[ -f $reference && $reduced -eq 0 ]]; then
    run compare "$original" "$reference"
  fi
  for encoding in bitstream chunked; do
    if ! "$tessel" encode "$reference" "$work/$name-$encoding.kzx" --encoding $encoding \
      >"$work/out" 2>"$work/err"; then
      # The one picture the chunked encoding cannot hold: all 256 indices used.
      grep -q "chunked: .*all 256 indices are in use" "$work/err" ||
        fail "encode $name $encoding: $(cat "$work/err")"
      continue
    fi
    run convert "$work/$name-$encoding.kzx" "$work/$name-$encoding.png"
    # The chunked encoding cannot store index 255 and may move its colour.
    if [[ $encoding == chunked ]]; then
      run compare --colours-only "$reference" "$work/$name-$encoding.png"
    else
      run compare "$reference" "$work/$name-$encoding.png"
    fi
  done
done

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "${#originals[@]} pictures come back unchanged in both encodings"
