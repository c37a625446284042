#!/usr/bin/env python3
"""Pillow opening KZX pictures through the kzxpak plug-in against Pillow
opening the same pictures as PNG (as tessel convert writes them, libpng's
default settings): Image.open(path).load(), from files in the page cache.
Per picture and encoding the megapixels per second of each, medians of 15
batches timed in the thread's processor time, alternated, and the ratio;
the geometric means of the ratios per encoding.

Usage: pillow_bench.py PICTURES_DIR   (NAME.ENCODING.kzx with NAME.ENCODING.png)
The kzxpak package must be importable."""
import math
import os
import statistics
import sys
import time

from PIL import Image

import kzxpak.pillow  # noqa: F401  (registers the format)

BATCHES = 15
BATCH_SECONDS = 0.02


def load(path):
    with Image.open(path) as image:
        image.load()


def batch_time(path, repeats):
    start = time.thread_time()
    for _ in range(repeats):
        load(path)
    return (time.thread_time() - start) / repeats


def main():
    pictures = sys.argv[1]
    ratios = {}
    print("%-28s %10s %12s %12s %8s" % ("picture", "encoding", "KZX MP/s", "PNG MP/s", "ratio"))
    for name in sorted(n for n in os.listdir(pictures) if n.endswith(".kzx")):
        kzx = os.path.join(pictures, name)
        png = kzx[:-4] + ".png"
        stem, encoding = name[:-4].rsplit(".", 1)
        with Image.open(kzx) as image:
            megapixels = image.size[0] * image.size[1] / 1e6
        # Enough loads in a batch for it to last BATCH_SECONDS.
        repeats = {path: max(1, int(BATCH_SECONDS / max(batch_time(path, 1), 1e-6)))
                   for path in (kzx, png)}
        times = {kzx: [], png: []}
        for _ in range(BATCHES):
            for path in (kzx, png):
                times[path].append(batch_time(path, repeats[path]))
        speed = {path: megapixels / statistics.median(times[path]) for path in times}
        ratio = speed[kzx] / speed[png]
        ratios.setdefault(encoding, []).append(ratio)
        print("%-28s %10s %12.0f %12.0f %7.2fx" % (stem, encoding, speed[kzx], speed[png], ratio))
    print()
    for encoding, values in sorted(ratios.items()):
        mean = math.exp(sum(math.log(r) for r in values) / len(values))
        print("%s: KZX through Pillow / PNG through Pillow, geometric mean of %d pictures: %.2fx"
              % (encoding, len(values), mean))


main()
