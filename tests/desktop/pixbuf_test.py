#!/usr/bin/env python3
"""KZX pictures through GdkPixbuf itself, as every GdkPixbuf program opens
them: with the loader found through the loader cache and the MIME type, the
pixels must be those of the viewer's plug-in, whole files and streams alike,
and a damaged file must fail with the format library's reason.

Usage: pixbuf_test.py LIBKZXPAK PICTURES_DIR WORK_DIR
PICTURES_DIR holds NAME.kzx with NAME.png, the plug-in's own conversion.
Prints one line per case, "ok: ..." or "FAIL: ...", and exits 1 after any
failure. GDK_PIXBUF_MODULE_FILE and XDG_DATA_DIRS come from the caller."""
import ctypes
import os
import shutil
import struct
import sys

# A CRITICAL is a fault of the loader's too: it ends the run.
os.environ["G_DEBUG"] = "fatal-criticals"

import gi  # noqa: E402

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

library, pictures_dir, work = sys.argv[1:4]
core = ctypes.CDLL(library)
core.kzxpak_reason_text.restype = ctypes.c_char_p

# Reasons by their stable numbers, and the kinds of a picture's damage.
HEADER_CUT, PALETTE_CUT, DATA_OUTSIDE, TOO_MANY_PIXELS, NO_PIXELS = 101, 102, 103, 105, 111
COPY_BEFORE_START, BAD_CHUNK = 107, 109
# The header's fields that the damaged files change or find their way by.
WIDTH_OFFSET, HEIGHT_OFFSET, PALETTE_COUNT_OFFSET, EXTRA_LENGTH_OFFSET = 14, 16, 18, 20
HEADER_SIZE = 26
# A chunk of the chunked encoding begins with these bytes, and its coded
# bytes 10 bytes after them; FF D M copies M + 3 pixels from D back.
CHUNK_SIGNATURE, CHUNK_HEADER_SIZE = b"CX", 10

failures = 0


def report(ok, what, why=""):
    global failures
    print(("ok: " if ok else "FAIL: ") + what + ("" if ok else ": " + why), flush=True)
    failures += 0 if ok else 1


def reason_text(reason):
    return core.kzxpak_reason_text(reason).decode()


def rows(pixbuf):
    """The picture's bytes without the rows' padding, and its shape."""
    data = pixbuf.get_pixels()
    stride, width = pixbuf.get_rowstride(), pixbuf.get_width() * pixbuf.get_n_channels()
    return (pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_n_channels(),
            b"".join(data[y * stride:y * stride + width] for y in range(pixbuf.get_height())))


def same_picture(what, got, expected):
    got_rows, expected_rows = rows(got), rows(expected)
    if got_rows[:3] != expected_rows[:3]:
        report(False, what, "shape %s, expected %s" % (got_rows[:3], expected_rows[:3]))
    elif got_rows[3] != expected_rows[3]:
        first = next(i for i, (a, b) in enumerate(zip(got_rows[3], expected_rows[3])) if a != b)
        report(False, what, "pixels differ from byte %d on" % first)
    else:
        report(True, what)


def streamed(data, piece):
    """The picture through a PixbufLoader that is handed `piece` bytes at a time."""
    loader = GdkPixbuf.PixbufLoader()
    for start in range(0, len(data), piece):
        loader.write(data[start:start + piece])
    loader.close()
    return loader.get_pixbuf()


def failure_of(load):
    try:
        load()
    except GLib.Error as error:
        return error.message
    return None


pictures = sorted(name[:-4] for name in os.listdir(pictures_dir) if name.endswith(".kzx"))
if not pictures:
    report(False, "pictures", "no KZX files in " + pictures_dir)

# Every picture, from its file, against the plug-in's pixels.
for name in pictures:
    path = os.path.join(pictures_dir, name + ".kzx")
    expected = GdkPixbuf.Pixbuf.new_from_file(os.path.join(pictures_dir, name + ".png"))
    try:
        info = GdkPixbuf.Pixbuf.get_file_info(path)[0]
        if info is None or info.get_name() != "kzx":
            report(False, name + " is found as KZX", "format %s" % (info and info.get_name()))
            continue
        same_picture(name + " from its file", GdkPixbuf.Pixbuf.new_from_file(path), expected)
    except GLib.Error as error:
        report(False, name + " from its file", error.message)

# Streams in pieces of every kind of size: one byte, a few, the whole.
bitstream = [n for n in pictures if "bitstream" in n or n in ("checker", "astro")]
chunked = [n for n in pictures if "chunked" in n or n in ("palette", "coffee")]
for name in (bitstream[:1] + chunked[:1]) or pictures[:1]:
    data = open(os.path.join(pictures_dir, name + ".kzx"), "rb").read()
    expected = GdkPixbuf.Pixbuf.new_from_file(os.path.join(pictures_dir, name + ".png"))
    for piece in (1, 7, 4096, len(data)):
        if piece == 1 and len(data) > 100000:
            continue
        try:
            same_picture("%s streamed %d bytes at a time" % (name, piece), streamed(data, piece),
                         expected)
        except GLib.Error as error:
            report(False, "%s streamed %d bytes at a time" % (name, piece), error.message)
    # Bytes after the picture are no part of it.
    try:
        same_picture(name + " with bytes after it", streamed(data + b"\xff" * 5000, 4096), expected)
    except GLib.Error as error:
        report(False, name + " with bytes after it", error.message)

# Known by its first bytes alone, as a file manager knows a file saved
# without its extension.
if pictures:
    name = pictures[0]
    unnamed = os.path.join(work, "picture-without-extension")
    shutil.copyfile(os.path.join(pictures_dir, name + ".kzx"), unnamed)
    try:
        same_picture("a picture known by its magic", GdkPixbuf.Pixbuf.new_from_file(unnamed),
                     GdkPixbuf.Pixbuf.new_from_file(os.path.join(pictures_dir, name + ".png")))
    except GLib.Error as error:
        report(False, "a picture known by its magic", error.message)

# Damaged files, from small pictures: (what, bytes, the reasons whose text
# is the message).
def damaged_files(bitstream, chunked):
    palette_end = HEADER_SIZE + 3 * struct.unpack_from("<H", bitstream, PALETTE_COUNT_OFFSET)[0]
    huge = bytearray(bitstream)
    struct.pack_into("<HH", huge, WIDTH_OFFSET, 65535, 65535)
    data_start = (HEADER_SIZE + 3 * struct.unpack_from("<H", chunked, PALETTE_COUNT_OFFSET)[0]
                  + struct.unpack_from("<H", chunked, EXTRA_LENGTH_OFFSET)[0])
    assert chunked[data_start:data_start + 2] == CHUNK_SIGNATURE
    unsigned = bytearray(chunked)
    unsigned[data_start:data_start + 2] = CHUNK_SIGNATURE[::-1]
    copy_first = bytearray(chunked)
    first_code = data_start + CHUNK_HEADER_SIZE
    copy_first[first_code:first_code + 3] = b"\xff\x05\x00"
    return [
        ("cut inside the header", bitstream[:20], [HEADER_CUT]),
        ("cut inside the palette", bitstream[:palette_end - 1], [PALETTE_CUT]),
        ("cut inside the data", bitstream[:-1], [DATA_OUTSIDE]),
        ("more pixels than the limit", bytes(huge), [TOO_MANY_PIXELS]),
        ("a chunk without its signature", bytes(unsigned), [BAD_CHUNK]),
        ("a copy from before the first pixel", bytes(copy_first), [COPY_BEFORE_START]),
    ]


def sample(name):
    return open(os.path.join(pictures_dir, name + ".kzx"), "rb").read()


if "checker" in pictures and "palette" in pictures:
    # checker.kzx is a bit stream, palette.kzx chunks; both have a palette.
    good = sample("checker")
    damaged = damaged_files(good, sample("palette"))
    for what, data, reasons in damaged:
        path = os.path.join(work, "damaged.kzx")
        open(path, "wb").write(data)
        texts = [reason_text(r) for r in reasons]
        for road, load in (("file", lambda: GdkPixbuf.Pixbuf.new_from_file(path)),
                           ("stream", lambda: streamed(data, 5))):
            message = failure_of(load)
            # Loading from a file, GdkPixbuf puts the file's name before it.
            said = message is not None and any(message == t or message.endswith(": " + t)
                                               for t in texts)
            report(said, "%s (%s)" % (what, road),
                   "message %r, expected one of %r" % (message, texts))
    # Pictures of no pixels fail with the library's reason on both roads: a
    # loader that hands GdkPixbuf a size of 0 makes it cry CRITICAL, and the
    # stream's close succeeds with no picture.
    for width, height in ((0, 100), (100, 0), (0, 0)):
        empty = bytearray(good)
        struct.pack_into("<HH", empty, WIDTH_OFFSET, width, height)
        path = os.path.join(work, "empty.kzx")
        open(path, "wb").write(bytes(empty))
        for road, load in (("file", lambda: GdkPixbuf.Pixbuf.new_from_file(path)),
                           ("stream", lambda: streamed(bytes(empty), 5))):
            message = failure_of(load)
            report(message is not None and message.endswith(reason_text(NO_PIXELS)),
                   "a picture of %d x %d pixels (%s)" % (width, height, road), "message %r" % message)
else:
    report(False, "damaged files", "checker.kzx and palette.kzx are missing")

sys.exit(1 if failures else 0)
