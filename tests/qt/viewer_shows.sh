#!/usr/bin/env bash
# A Qt image viewer opens a KZX picture on the X display through our
# plug-in; the screen, photographed, shows the plug-in's pixels at 1:1.
# Usage (under xvfb-run): viewer_shows.sh PYTHON PICTURE.kzx REFERENCE.png SCREENSHOT.png
python=$1 picture=$2 reference=$3 screenshot=$4
check=$(dirname "$0")/../desktop/shows_picture.py
mkdir -p "$HOME"
qimgv "$picture" &
viewer=$!
# The window takes a moment to map; up to 20 s on a busy machine.
for _ in $(seq 40); do
  sleep 0.5
  import -window root "$screenshot" 2>/dev/null && "$python" "$check" "$screenshot" "$reference" &&
    break
done
kill "$viewer" 2>/dev/null
wait "$viewer" 2>/dev/null
"$python" "$check" "$screenshot" "$reference"
