#!/usr/bin/env python3
"""The checks of scripts/test-wic.sh that need no Windows program.

  compare NATIVE_DIR WIC_DIR NAME...
      NAME.bmp of both folders show the same colours in every pixel: the
      native decoder's palette bitmap (tessel convert) against the 32-bit
      bitmap that WIC made through the codec.
  short-palette SAMPLE OUT
      writes a good picture whose pixels use colours beyond its palette
  damaged CHUNKED_SAMPLE BITSTREAM_SAMPLE PNG OUTDIR
      writes the damaged and foreign files of the test into OUTDIR and
      prints one line "FILE=RESULT" for each, RESULT being what the codec
      must answer
  written REG_FILE KEY...
      every KEY (as Wine's registry file names it) is in REG_FILE
  holding REG_FILE KEY LINE [KEY LINE]...
      each KEY of REG_FILE holds the value LINE (as the file writes it,
      '"Content Type"="image/x-kzx"' or '@="..."' for the default value)
  restored BEFORE AFTER TOKEN...
      AFTER holds every key of BEFORE and no other, and every value of
      BEFORE; no value of AFTER that names a TOKEN, or lies in a key that
      does, is new (Wine itself changes a few values of its own)
Each prints what it found and exits 1 on any fault.
"""

import os
import re
import struct
import sys


def read_bmp(path):
    """(width, height, rows of (b, g, r) tuples, top row first)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError(f"{path}: not a BMP")
    offset = struct.unpack_from("<I", data, 10)[0]
    size, width, height, _, bits, compression, _, _, _, used = struct.unpack_from(
        "<IiiHHIIiiI", data, 14)
    if compression != 0:
        raise ValueError(f"{path}: compressed")
    top_down = height < 0
    height = abs(height)
    palette = []
    if bits <= 8:
        count = used or (1 << bits)
        for i in range(count):
            b, g, r, _ = struct.unpack_from("4B", data, 14 + size + 4 * i)
            palette.append((b, g, r))
    stride = ((width * bits + 31) // 32) * 4
    rows = []
    for y in range(height):
        start = offset + stride * (y if top_down else height - 1 - y)
        row = data[start:start + stride]
        if bits == 8:
            rows.append([palette[i] if i < len(palette) else None for i in row[:width]])
        elif bits == 32:
            rows.append([tuple(row[4 * x:4 * x + 3]) for x in range(width)])
        else:
            raise ValueError(f"{path}: {bits} bits per pixel")
    return width, height, rows


def compare(native_dir, wic_dir, names):
    faults = 0
    for name in names:
        try:
            native = read_bmp(os.path.join(native_dir, name + ".bmp"))
            wic = read_bmp(os.path.join(wic_dir, name + ".bmp"))
        except (OSError, ValueError) as error:
            print(f"FAIL {name}: {error}")
            faults += 1
            continue
        if native[:2] != wic[:2]:
            print(f"FAIL {name}: native {native[0]}x{native[1]}, WIC {wic[0]}x{wic[1]}")
            faults += 1
            continue
        differ = [(x, y) for y in range(native[1]) for x in range(native[0])
                  if native[2][y][x] != wic[2][y][x]]
        if differ:
            x, y = differ[0]
            print(f"FAIL {name}: {len(differ)} pixels differ, first at ({x}, {y}): "
                  f"native {native[2][y][x]}, WIC {wic[2][y][x]}")
            faults += 1
        else:
            print(f"ok   {name}: {native[0]}x{native[1]}, every pixel equal")
    return faults


def data_filled(sample, fill, count):
    """The sample with the first `count` bytes of its pixel data set to
    `fill` (all of them for None)."""
    with open(sample, "rb") as f:
        data = bytearray(f.read())
    palette_count, extra, length = struct.unpack_from("<HHI", data, 18)
    start = 26 + 3 * palette_count + extra
    end = start + (length if count is None else min(count, length))
    data[start:end] = bytes([fill]) * (end - start)
    return bytes(data)


def damaged(sample, bitstream_sample, png, out_dir):
    """The damaged files, each made from a good sample (one in the chunked
    encoding, one in the bit stream), and what the codec must answer for
    it."""
    with open(sample, "rb") as f:
        good = f.read()
    with open(png, "rb") as f:
        foreign = f.read()
    header = bytearray(good[:26])
    palette_count = struct.unpack_from("<H", header, 18)[0]
    if palette_count < 2:
        raise ValueError(f"{sample}: the palette cases need two colours or more")

    def with_size(width, height):
        changed = bytearray(good)
        struct.pack_into("<HH", changed, 14, width, height)
        return bytes(changed)

    cases = [
        ("cut_in_header", good[:20], "WINCODEC_ERR_BADHEADER"),
        ("cut_in_palette", good[:26 + 3 * palette_count - 1], "WINCODEC_ERR_BADHEADER"),
        ("cut_in_data", good[:-1], "WINCODEC_ERR_BADHEADER"),
        ("magic_only", good[:10], "WINCODEC_ERR_BADHEADER"),
        # A picture of another format is WIC's to decode, not ours; bytes
        # of no format at all are nobody's.
        ("other_format", foreign, "WINCODEC_ERR_UNKNOWNIMAGEFORMAT"),
        ("no_format", b"these bytes are no picture\n" * 8, "WINCODEC_ERR_UNKNOWNIMAGEFORMAT"),
        # 65535 x 65535 is more than the 2^28 pixels that the programs take.
        ("too_many_pixels", with_size(65535, 65535), "WINCODEC_ERR_IMAGESIZEOUTOFRANGE"),
        # Pictures of no pixels: the library's reason, KZXPAK_KZX_NO_PIXELS.
        ("no_rows", with_size(struct.unpack_from("<H", header, 14)[0], 0),
         "WINCODEC_ERR_BADIMAGE"),
        ("no_columns", with_size(0, 100), "WINCODEC_ERR_BADIMAGE"),
        ("no_pixels_at_all", with_size(0, 0), "WINCODEC_ERR_BADIMAGE"),
        # Pixel data that the decoders refuse: the header is sound, so these
        # fail only when the pixels are asked for.
        ("bad_chunk", data_filled(sample, 0x00, 1), "WINCODEC_ERR_BADIMAGE"),
        ("data_ends_early", data_filled(bitstream_sample, 0x80, None), "WINCODEC_ERR_BADIMAGE"),
    ]
    os.makedirs(out_dir, exist_ok=True)
    for name, data, expected in cases:
        path = os.path.join(out_dir, name + ".kzx")
        with open(path, "xb") as f:
            f.write(data)
        print(f"{path}={expected}")
    return 0


def short_palette(sample, out):
    """A good picture whose palette is shorter than its pixels' indices: the
    last colours become extra bytes, so the pixel data stays where it was.
    Those indices show black, in the plug-in's colour table and in WIC's."""
    with open(sample, "rb") as f:
        data = bytearray(f.read())
    palette_count, extra = struct.unpack_from("<HH", data, 18)
    if palette_count < 2:
        raise ValueError(f"{sample}: needs a palette of two colours or more")
    kept = palette_count // 2
    struct.pack_into("<HH", data, 18, kept, extra + 3 * (palette_count - kept))
    with open(out, "xb") as f:
        f.write(data)
    print(f"{out}: {kept} of {palette_count} colours")
    return 0


def read_registry(path):
    """{key: set of value lines} of one of Wine's registry files."""
    keys = {}
    current = None
    pending = ""
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if pending:
                line = pending + line.lstrip()
                pending = ""
            if line.endswith("\\") and current is not None and not line.startswith("["):
                pending = line[:-1]
                continue
            m = re.match(r"^\[(.*)\](?: \d+)?$", line)
            if m:
                current = m.group(1).lower()
                keys.setdefault(current, set())
            elif current is not None and line and not line.startswith("#") and not line.startswith(";"):
                keys[current].add(line)
    return keys


def present(path, wanted):
    """Each (key, value line) of `wanted` is in the registry file; a line of
    None asks for the key alone."""
    keys = read_registry(path)
    faults = 0
    for key, line in wanted:
        values = keys.get(key.lower())
        found = values is not None and (line is None or line in values)
        print(f"{'ok  ' if found else 'FAIL'} [{key}]{'' if line is None else ' ' + line}")
        faults += not found
    return faults


def restored(before_path, after_path, tokens):
    before = read_registry(before_path)
    after = read_registry(after_path)
    tokens = [t.lower() for t in tokens]
    faults = 0
    for key, values in before.items():
        if key not in after:
            print(f"FAIL removed a key that was there before: {key}")
            faults += 1
            continue
        for value in values - after[key]:
            # Wine rewrites some of its own values as programs run; only a
            # value of ours, or one next to ours, counts.
            if any(t in key for t in tokens) or any(t in value.lower() for t in tokens):
                print(f"FAIL changed a value that was there before: [{key}] {value}")
                faults += 1
    for key, values in after.items():
        new_values = values - before.get(key, set())
        if key not in before:
            print(f"FAIL left a key that was not there before: {key}")
            faults += 1
        for value in new_values:
            if any(t in key for t in tokens) or any(t in value.lower() for t in tokens):
                print(f"FAIL left a value of ours: [{key}] {value}")
                faults += 1
    if faults == 0:
        print(f"ok   the registry holds nothing of ours and all it held before")
    return faults


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    command, args = sys.argv[1], sys.argv[2:]
    try:
        if command == "compare" and len(args) >= 2:
            return 1 if compare(args[0], args[1], args[2:]) else 0
        if command == "short-palette" and len(args) == 2:
            return short_palette(*args)
        if command == "damaged" and len(args) == 4:
            return damaged(*args)
        if command == "written" and len(args) >= 1:
            return 1 if present(args[0], [(key, None) for key in args[1:]]) else 0
        if command == "holding" and len(args) >= 1 and len(args) % 2 == 1:
            pairs = list(zip(args[1::2], args[2::2]))
            return 1 if present(args[0], pairs) else 0
        if command == "restored" and len(args) >= 2:
            return 1 if restored(args[0], args[1], args[2:]) else 0
    except (OSError, ValueError) as error:
        print(f"FAIL {error}")
        return 1
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
