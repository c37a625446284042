#!/usr/bin/env python3
"""Damaged KZX pictures made from two good ones, each with the reason the
format library must give for it, for the tests of the Python package and
of the Qt plug-in.

As a program: damaged_pictures.py BITSTREAM.kzx CHUNKED.kzx OUT_DIR
writes OUT_DIR/NAME.kzx and OUT_DIR/NAME.txt, the reason's words, for each
damaged KZX picture (the kzxpak package must be importable, for the words);
a file that is no KZX at all is no KZX reader's to refuse."""
import os
import struct
import sys

# Reasons by their stable numbers.
NOT_KZX, HEADER_CUT, PALETTE_CUT, DATA_OUTSIDE, TOO_MANY_PIXELS = 100, 101, 102, 103, 105
DATA_ENDS_EARLY, COPY_BEFORE_START, BAD_CHUNK = 106, 107, 109
# The header's fields that the damage changes or finds its way by.
WIDTH_OFFSET, PALETTE_COUNT_OFFSET, EXTRA_LENGTH_OFFSET, DATA_LENGTH_OFFSET = 14, 18, 20, 22
HEADER_SIZE = 26
# A chunk begins with its signature, and its codes follow 10 bytes after
# it; FF D M copies M + 3 pixels from D back.
CHUNK_SIGNATURE, CHUNK_HEADER_SIZE = b"CX", 10


def data_start(picture):
    return (HEADER_SIZE + 3 * struct.unpack_from("<H", picture, PALETTE_COUNT_OFFSET)[0]
            + struct.unpack_from("<H", picture, EXTRA_LENGTH_OFFSET)[0])


def damaged_pictures(bitstream, chunked):
    """(name, bytes, reason) for each kind of damage, from a bit-stream
    picture and a chunked one that both have a palette."""
    palette_end = HEADER_SIZE + 3 * struct.unpack_from("<H", bitstream, PALETTE_COUNT_OFFSET)[0]
    huge = bytearray(bitstream)
    struct.pack_into("<HH", huge, WIDTH_OFFSET, 65535, 65535)
    start = data_start(chunked)
    assert chunked[start:start + 2] == CHUNK_SIGNATURE
    unsigned = bytearray(chunked)
    unsigned[start:start + 2] = CHUNK_SIGNATURE[::-1]
    copy_first = bytearray(chunked)
    first_code = start + CHUNK_HEADER_SIZE
    copy_first[first_code:first_code + 3] = b"\xff\x05\x00"
    # The data block said to be one byte long: the picture runs out.
    short = bytearray(bitstream)
    struct.pack_into("<I", short, DATA_LENGTH_OFFSET, 1)
    short = short[:data_start(bitstream) + 1]
    return [
        ("not-kzx", b"\x89PNG\r\n\x1a\n" + bytes(40), NOT_KZX),
        ("cut-in-header", bitstream[:20], HEADER_CUT),
        ("cut-in-palette", bitstream[:palette_end - 1], PALETTE_CUT),
        ("cut-in-data", bitstream[:-1], DATA_OUTSIDE),
        ("too-many-pixels", bytes(huge), TOO_MANY_PIXELS),
        ("data-ends-early", bytes(short), DATA_ENDS_EARLY),
        ("chunk-without-signature", bytes(unsigned), BAD_CHUNK),
        ("copy-before-first-pixel", bytes(copy_first), COPY_BEFORE_START),
    ]


if __name__ == "__main__":
    import kzxpak

    bitstream_path, chunked_path, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    with open(bitstream_path, "rb") as b, open(chunked_path, "rb") as c:
        cases = damaged_pictures(b.read(), c.read())
    for name, data, reason in cases:
        if reason == NOT_KZX:
            continue
        with open(os.path.join(out, name + ".kzx"), "wb") as picture:
            picture.write(data)
        with open(os.path.join(out, name + ".txt"), "w") as words:
            words.write(kzxpak.KzxpakError(reason).reason_text + "\n")
