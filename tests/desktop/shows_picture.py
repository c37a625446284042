#!/usr/bin/env python3
"""Whether a screenshot shows a picture at 1:1, every pixel exact.

Usage: shows_picture.py SCREENSHOT PICTURE
Exits 0 and prints where the picture is, or 1 and says it is not there."""
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402


def rgb_rows(path):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    data, stride, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    rows = []
    for y in range(pixbuf.get_height()):
        row = data[y * stride:y * stride + pixbuf.get_width() * channels]
        # Drop alpha, where there is one: what counts is the colour shown.
        rows.append(row if channels == 3 else bytes(b for i, b in enumerate(row) if i % 4 != 3))
    return rows


screen, picture = rgb_rows(sys.argv[1]), rgb_rows(sys.argv[2])
height = len(picture)
for top in range(len(screen) - height + 1):
    start = screen[top].find(picture[0])
    while start >= 0:
        if start % 3 == 0 and all(screen[top + y][start:start + len(picture[y])] == picture[y]
                                  for y in range(height)):
            print("the picture is on the screen at (%d, %d)" % (start // 3, top))
            sys.exit(0)
        start = screen[top].find(picture[0], start + 1)
print("the picture is nowhere on the screen at 1:1")
sys.exit(1)
