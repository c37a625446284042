#!/usr/bin/env bash
# The Pillow plug-in and the Qt image plug-ins against PNG through the same
# Pillow and the same Qt, on the corpus pictures of art/ and photo/ as users
# make them (tessel encode, each encoding the picture allows), each beside
# its PNG as tessel convert writes it.
# Then the memory a Qt thumbnail of a 4000 x 3000 picture takes, asked of
# the plug-in at its size and scaled from the whole picture as Qt does it,
# each in a process of its own.
# Usage: bench/python_qt_bench.sh TESSEL PLUGIN_DIR   (run by scripts/bench.sh)
set -euo pipefail
tessel=$1 plugins=$2
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$(dirname "$tessel")/../.." && pwd)
python=/usr/bin/python3
# No bytecode caches left in the tree, whose package the benchmark imports.
export PYTHONDONTWRITEBYTECODE=1
source "$build/qt-environment.sh"
targets=(kzxpak)
for major in $qtMajors; do targets+=("kzx-qt$major" "kzx-qt$major-bench"); done
cmake --build "$build" --target "${targets[@]}" >/dev/null
work=$build/python-qt-bench
rm -rf "$work"
mkdir -p "$work"
chmod 700 "$work"  # Qt's runtime folder
trap 'rm -rf "$work"' EXIT

for source in "$repo"/tests/data/corpus/{art,photo}/*.png; do
  name=$(basename "$source" .png)
  for encoding in bitstream chunked; do
    picture=$work/$name.$encoding.kzx
    if "$tessel" encode --encoding "$encoding" "$source" "$picture" >/dev/null 2>&1; then
      "$tessel" --plugins "$plugins" convert "$picture" "${picture%.kzx}.png" >/dev/null
    else
      echo "bench: $name cannot be encoded $encoding; left out" >&2
    fi
  done
done

echo "--- Pillow $("$python" -c 'import PIL; print(PIL.__version__)')"
KZXPAK_LIBRARY=$build/src/core/libkzxpak.so.0 PYTHONPATH=$repo/python \
  "$python" "$repo/bench/pillow_bench.py" "$work"
for major in $qtMajors; do
  echo
  echo "--- Qt $major"
  QT_PLUGIN_PATH=$build/plugins-qt$major QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work \
    "$build/qt-bench/qt${major}_bench" "$work"
done

# A 4000 x 3000 picture: a corpus photograph in tiles.
large=$work/large.kzx
"$python" - "$repo/tests/data/corpus/photo/chelsea.png" "$work/large.png" <<'PICTURE'
import sys
from PIL import Image
tile = Image.open(sys.argv[1]).convert("RGB").quantize(256)
large = Image.new("P", (4000, 3000))
large.putpalette(tile.getpalette())
for y in range(0, 3000, tile.size[1]):
    for x in range(0, 4000, tile.size[0]):
        large.paste(tile, (x, y))
large.save(sys.argv[2])
PICTURE
"$tessel" encode "$work/large.png" "$large" >/dev/null
echo
for major in $qtMajors; do
  for way in scaled whole; do
    QT_PLUGIN_PATH=$build/plugins-qt$major QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work \
      "$build/qt-bench/qt${major}_bench" --thumbnail "$large" "$way"
  done
done
