#!/usr/bin/env bash
# The Pillow plug-in and the Qt image plug-ins against PNG through the same
# Pillow and the same Qt, on the corpus pictures of art/ and photo/ as users
# make them (tessel encode, each encoding the picture allows), each beside
# its PNG as tessel convert writes it.
# Usage: bench/python_qt_bench.sh TESSEL PLUGIN_DIR   (run by scripts/bench.sh)
set -euo pipefail
tessel=$1 plugins=$2
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$(dirname "$tessel")/../.." && pwd)
python=/usr/bin/python3
source "$build/qt-environment.sh"
targets=(kzxpak)
for major in $qtMajors; do targets+=("kzx-qt$major" "kzx-qt$major-bench"); done
cmake --build "$build" --target "${targets[@]}" >/dev/null
work=$build/python-qt-bench
rm -rf "$work"
mkdir -p "$work"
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
