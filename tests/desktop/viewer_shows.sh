#!/usr/bin/env bash
# An image viewer (a GTK one built on GdkPixbuf, or a Qt one) opens a KZX
# picture on the X display through our loader or plug-in; the screen,
# photographed, shows the picture's pixels at 1:1.
# Usage (under xvfb-run): viewer_shows.sh VIEWER PYTHON PICTURE.kzx REFERENCE.png SCREENSHOT.png
viewerProgram=$1 python=$2 picture=$3 reference=$4 screenshot=$5
check=$(dirname "$0")/shows_picture.py
# Qt keeps its settings under the home folder, which it expects to exist.
mkdir -p "$HOME"
"$viewerProgram" "$picture" &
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
