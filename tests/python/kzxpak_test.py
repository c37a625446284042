#!/usr/bin/env python3
"""The kzxpak package as installed, with Debian's Pillow, against tessel:
pictures through read_picture and through Pillow pixel for pixel equal to
tessel convert's PNG; packs through PakFile equal to tessel list and tessel
extract; damaged files refused with the library's reason; extractall
refusing what tessel extract refuses, and leaving the folder as it was.

Usage: kzxpak_test.py TESSEL PLUGINS PICTURES_DIR WORK_DIR CRAFTED_PACK PACK...
PICTURES_DIR holds NAME.kzx with NAME.png, tessel convert's PNG of it.
CRAFTED_PACK has the entries A.TXT=first B.TXT=bee A.TXT=second
NUL.TXT=device ..=dots, in that order. Prints "ok: ..." or "FAIL: ..." for
each case, and exits 1 after any failure."""
import io
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tracemalloc
import warnings

from PIL import Image

import kzxpak
import kzxpak.pillow  # noqa: F401  (registers the format)
from damaged_pictures import damaged_pictures

tessel, plugins, pictures_dir, work, crafted = sys.argv[1:6]
packs = sys.argv[6:]
failures = 0


def report(ok, what, why=""):
    global failures
    print(("ok: " if ok else "FAIL: ") + what + ("" if ok else ": " + str(why)), flush=True)
    failures += 0 if ok else 1


def run_tessel(*arguments):
    return subprocess.run([tessel, "--plugins", plugins] + list(arguments),
                          capture_output=True)


def reason_of(action):
    """The reason's name that action fails with, or why it gave no reason."""
    try:
        action()
    except kzxpak.KzxpakError as error:
        return error.reason_name
    except Exception as error:  # noqa: BLE001
        return "%s: %s" % (type(error).__name__, error)
    return "no error"


def png_of(name):
    """Indices and RGB bytes of tessel convert's PNG."""
    png = Image.open(os.path.join(pictures_dir, name + ".png"))
    assert png.mode == "P", png.mode
    return png.size, png.tobytes(), png.convert("RGB").tobytes()


def rgb_of(picture):
    """The picture's pixels in colour, an index past its palette black."""
    colours = list(picture.palette) + [(0, 0, 0)] * (256 - len(picture.palette))
    return b"".join(bytes(colours[i]) for i in picture.indices)


# --- pictures: read_picture and Pillow against tessel convert
names = sorted(n[:-4] for n in os.listdir(pictures_dir) if n.endswith(".kzx"))
report(len(names) > 0, "pictures", "none in " + pictures_dir)
for name in names:
    path = os.path.join(pictures_dir, name + ".kzx")
    size, indices, rgb = png_of(name)
    try:
        picture = kzxpak.read_picture(path)
        same = ((picture.width, picture.height) == size and picture.indices == indices
                and rgb_of(picture) == rgb)
        with open(path, "rb") as f:
            from_bytes = kzxpak.read_picture(f.read())
        same_roads = from_bytes.indices == picture.indices and from_bytes.palette == picture.palette
        report(same and same_roads, name + " through read_picture",
               "differs from tessel convert's PNG" if not same else "bytes and path differ")
    except kzxpak.KzxpakError as error:
        report(False, name + " through read_picture", error)
    try:
        with Image.open(path) as image:
            opened = (image.format, image.mode, image.size)
            image.load()
            same = image.tobytes() == indices and image.convert("RGB").tobytes() == rgb
        report(opened == ("KZX", "P", size) and same, name + " through Pillow",
               "opened as %s; pixels %s" % (opened, "equal" if same else "differ"))
        with Image.open(path) as image:
            image.verify()
        report(True, name + " verify()")
    except Exception as error:  # noqa: BLE001
        report(False, name + " through Pillow", error)

# A picture from a file object, and one from a pack's entry.
if "checker" in names:
    with open(os.path.join(pictures_dir, "checker.kzx"), "rb") as f:
        data = f.read()
    with Image.open(io.BytesIO(data)) as image:
        report(image.tobytes() == png_of("checker")[1], "Pillow reads a file object")
for pack in packs:
    with kzxpak.PakFile(pack) as pak:
        for info in pak.infolist():
            if not info.filename.lower().endswith(".kzx"):
                continue
            what = "%s: %s through Pillow from the pack" % (os.path.basename(pack), info.filename)
            try:
                with Image.open(pak.open(info)) as image:
                    image.load()
                    expected = kzxpak.read_picture(pak.read(info))
                    report(image.tobytes() == expected.indices, what, "pixels differ")
            except Exception as error:  # noqa: BLE001
                report(False, what, error)

# --- damaged pictures: the library's reason, on every road
with open(os.path.join(pictures_dir, "checker.kzx"), "rb") as b, \
        open(os.path.join(pictures_dir, "palette.kzx"), "rb") as c:
    cases = damaged_pictures(b.read(), c.read())
for name, data, reason in cases:
    expected = kzxpak.KzxpakError(reason).reason_name
    path = os.path.join(work, name + ".kzx")
    with open(path, "wb") as f:
        f.write(data)
    roads = {"read_picture(bytes)": lambda: kzxpak.read_picture(data),
             "read_picture(path)": lambda: kzxpak.read_picture(path),
             "Pillow": lambda: Image.open(path).load()}
    if name != "not-kzx":  # Pillow tries its other formats on that one
        for road, action in roads.items():
            got = reason_of(action)
            report(got == expected, "%s through %s: %s" % (name, road, expected), got)
got = reason_of(lambda: Image.open(os.path.join(work, "not-kzx.kzx")).load())
report("UnidentifiedImageError" in got, "a file that is no KZX is left to Pillow's other formats",
       got)
got = reason_of(lambda: kzxpak.read_picture(os.path.join(work, "not-kzx.kzx")))
report(got == "KZXPAK_KZX_NOT_KZX", "read_picture of a file that is no KZX", got)
# The header is sound, the data is not: open() takes it, verify() does not.
damaged = os.path.join(work, "copy-before-first-pixel.kzx")
got = reason_of(lambda: Image.open(damaged).verify())
report(got == "KZXPAK_KZX_COPY_BEFORE_START", "verify() finds damaged data", got)
error = None
try:
    kzxpak.read_picture(damaged)
except kzxpak.KzxpakError as e:
    error = e
report(error is not None and error.reason == 107 and error.reason_text in str(error)
       and damaged in str(error) and isinstance(error, OSError),
       "the exception carries the reason's number, name and words, and the file",
       repr(error))

# A FIFO named by mistake is refused at once, never waited on (the alarm
# ends a run that would wait).
fifo = os.path.join(work, "fifo.kzx")
os.mkfifo(fifo)
signal.alarm(20)
for road, action in (("read_picture", lambda: kzxpak.read_picture(fifo)),
                     ("PakFile", lambda: kzxpak.PakFile(fifo))):
    got = reason_of(action)
    report(got.startswith("OSError") and "not a regular file" in got,
           "a FIFO through %s: refused" % road, got)
signal.alarm(0)

# The pixel limit, settable as tessel's --max-pixels (0: none).
checker = os.path.join(pictures_dir, "checker.kzx")  # 10 x 10
for limit, expected in ((99, "KZXPAK_KZX_TOO_MANY_PIXELS"), (100, "no error"), (0, "no error")):
    kzxpak.set_max_pixels(limit)
    for road, action in (("read_picture", lambda: kzxpak.read_picture(checker)),
                         ("Pillow", lambda: Image.open(checker).load())):
        got = reason_of(action)
        report(got == expected, "a limit of %d pixels, 10 x 10 through %s" % (limit, road), got)
kzxpak.set_max_pixels(kzxpak.DEFAULT_MAX_PIXELS)
got = reason_of(lambda: kzxpak.read_picture(checker, max_pixels=10))
report(got == "KZXPAK_KZX_TOO_MANY_PIXELS", "a limit for one call", got)


# --- packs against tessel list and tessel extract
def listing(pack):
    result = run_tessel("list", "--json", pack)
    assert result.returncode == 0, result.stderr
    return [json.loads(line) for line in result.stdout.decode().splitlines()]


def folder_state(folder):
    """Everything in a folder, links and kinds as they are, for comparison."""
    state = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            key = os.path.relpath(path, folder)
            mode = os.lstat(path).st_mode
            if stat.S_ISLNK(mode):
                state[key] = ("link", os.readlink(path))
            elif stat.S_ISREG(mode):
                with open(path, "rb") as f:
                    state[key] = ("file", stat.S_IMODE(mode) & 0o222 != 0, f.read())
            else:
                state[key] = ("kind", stat.S_IFMT(mode))
    return state


def extract_with_tessel(pack, folder):
    return run_tessel("extract", pack, "-o", folder)


def extractall(pack, folder, **kw):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with kzxpak.PakFile(pack) as pak:
            pak.extractall(folder, **kw)
    return [str(w.message) for w in caught if issubclass(w.category, kzxpak.PakNameWarning)]


for pack in packs:
    base = os.path.basename(pack)
    with kzxpak.PakFile(pack) as pak:
        ours = [{"name": i.raw_name.decode("latin-1"), "size": i.file_size,
                 "position": i.position} for i in pak.infolist()]
        theirs = [{k: entry[k] for k in ("name", "size", "position")} for entry in listing(pack)]
        report(ours == theirs and pak.namelist() == [i.filename for i in pak.infolist()],
               base + ": infolist() as tessel list", "%s against %s" % (ours, theirs))
        # Streamed in small pieces, and with seeks, as read() gives it.
        streamed = True
        for info in pak.infolist():
            whole = pak.read(info)
            with pak.open(info) as entry:
                pieces = b"".join(iter(lambda: entry.read(7), b""))
                entry.seek(-3, io.SEEK_END)
                tail = entry.read()
            streamed &= pieces == whole and tail == whole[-3:] and len(whole) == info.file_size
        report(streamed, base + ": open() streams what read() reads")
    with open(pack, "rb") as f:
        in_memory = io.BytesIO(f.read())
    with kzxpak.PakFile(in_memory) as pak:
        report([i.raw_name for i in pak.infolist()] == [n["name"].encode("latin-1") for n in theirs],
               base + ": a PakFile of a file object without a descriptor")
    tessels, mine = os.path.join(work, "tessel-" + base), os.path.join(work, "mine-" + base)
    result = extract_with_tessel(pack, tessels)
    extractall(pack, mine)
    report(result.returncode == 0 and folder_state(mine) == folder_state(tessels),
           base + ": extractall() writes what tessel extract writes",
           "tessel: %s; names %s against %s" % (result.stderr.decode().strip(),
                                              sorted(folder_state(mine)), sorted(folder_state(tessels))))

# Names: the later entry of a name as tessel names it; names that cannot be
# a file's kept under the spare names tessel extract gives them too, with a
# warning, and nothing written outside the folder.
tessels, mine = os.path.join(work, "tessel-crafted"), os.path.join(work, "mine-crafted")
os.makedirs(os.path.join(work, "outside"))
result = extract_with_tessel(crafted, tessels)
said = extractall(crafted, os.path.join(work, "mine-crafted"))
mine_state, tessels_state = folder_state(mine), folder_state(tessels)
report(result.returncode == 0 and mine_state == tessels_state,
       "crafted.pak: every file tessel extract writes, the same",
       "tessel %d: %s; ours %s" % (result.returncode, sorted(tessels_state), sorted(mine_state)))
report(mine_state.get("NUL~2.TXT", (0, 0, b""))[2] == b"device"
       and mine_state.get("ENTRY~2", (0, 0, b""))[2] == b"dots" and len(mine_state) == 5,
       "crafted.pak: NUL.TXT and .. kept under spare names", sorted(mine_state))
report(len(said) == 3 and sum("refused" in s for s in said) == 2,
       "crafted.pak: a warning for each entry under a spare name", said)
report(os.listdir(os.path.join(work, "outside")) == [] and not os.path.exists(os.path.join(work, "NUL.TXT")),
       "crafted.pak: nothing written outside the folder")

# What tessel extract refuses, extractall refuses, and then the folder is as
# it was: each case puts something in the way of SAMPLES1.PAK's first entry.
sample = packs[0]
first = kzxpak.PakFile(sample).namelist()[0]


def in_the_way(kind, folder):
    target = os.path.join(folder, first)
    if kind == "a regular file":
        open(target, "w").write("old")
    elif kind == "a read-only file":
        open(target, "w").write("old")
        os.chmod(target, 0o444)
    elif kind == "a link to a file":
        open(os.path.join(folder, "target"), "w").write("kept")
        os.symlink("target", target)
    elif kind == "a link to /dev/null":
        os.symlink("/dev/null", target)
    elif kind == "a link to nowhere":
        os.symlink("nowhere", target)
    elif kind == "a folder":
        os.mkdir(target)
    elif kind == "a FIFO":
        os.mkfifo(target)


for kind in ("a regular file", "a read-only file", "a link to a file", "a link to /dev/null",
             "a link to nowhere", "a folder", "a FIFO"):
    folders = [os.path.join(work, "way-%s-%s" % (who, kind.replace(" ", "-").replace("/", "")))
               for who in ("tessel", "mine")]
    for folder in folders:
        os.makedirs(folder)
        in_the_way(kind, folder)
    before = folder_state(folders[1])
    refused_by_tessel = extract_with_tessel(sample, folders[0]).returncode != 0
    try:
        extractall(sample, folders[1])
        refused, why = False, "extracted"
    except OSError as error:
        refused, why = True, error
    if refused_by_tessel:
        report(refused and folder_state(folders[1]) == before,
               "%s in the way: refused as by tessel extract, the folder as it was" % kind, why)
    else:
        report(not refused and folder_state(folders[1]) == folder_state(folders[0]),
               "%s in the way: replaced as by tessel extract" % kind, why)

# A pack cut short: tessel extract fails on the entry that is not all
# there; extractall refuses before it writes anything.
cut = os.path.join(work, "cut.pak")
shutil.copyfile(sample, cut)
os.truncate(cut, os.path.getsize(cut) - 100)
folders = [os.path.join(work, "cut-" + who) for who in ("tessel", "mine")]
for folder in folders:
    os.makedirs(folder)
    open(os.path.join(folder, first), "w").write("old")
before = folder_state(folders[1])
tessel_failed = extract_with_tessel(cut, folders[0]).returncode != 0
got = reason_of(lambda: extractall(cut, folders[1]))
report(tessel_failed and got == "KZXPAK_PAK_DATA_OUTSIDE" and folder_state(folders[1]) == before,
       "a pack cut short: refused with its reason, the folder as it was", got)
with kzxpak.PakFile(cut) as pak:
    last = pak.infolist()[-1]
    report(reason_of(lambda: pak.read(last)) == "KZXPAK_PAK_DATA_OUTSIDE",
           "a pack cut short: reading the entry that is not there gives the reason")

# Cut while it is extracted, after the entries were found whole: the folder
# as it was, the file it would have replaced included, and no private
# folder left behind.
shutil.copyfile(sample, cut)
folder = os.path.join(work, "cut-while-extracting")
os.makedirs(folder)
open(os.path.join(folder, first), "w").write("old")
before = folder_state(folder)
with kzxpak.PakFile(cut) as pak:
    import kzxpak._extract as extraction
    write = extraction._Run.write
    writes = []

    def cut_after_first(run, pak_, info, staged):
        if writes:
            os.truncate(cut, 10)
        writes.append(info)
        return write(run, pak_, info, staged)

    extraction._Run.write = cut_after_first
    try:
        got = reason_of(lambda: pak.extractall(folder))
    finally:
        extraction._Run.write = write
report(got == "KZXPAK_READ_FAILED" and folder_state(folder) == before,
       "a pack cut while extracting: the folder as it was", got)

# Damaged packs: the library's reason.
with open(sample, "rb") as f:
    pack_bytes = f.read()
with open(checker, "rb") as f:
    picture_bytes = f.read()
for what, data, expected in (
        ("a file that is no pack", picture_bytes, "KZXPAK_PAK_NOT_PAK"),
        # Past the bytes that tell a pack, inside its catalogue.
        ("a pack cut in its catalogue", pack_bytes[:70], "KZXPAK_PAK_CATALOGUE_CUT")):
    got = reason_of(lambda: kzxpak.PakFile(io.BytesIO(data)))
    report(got == expected, "%s: %s" % (what, expected), got)
with kzxpak.PakFile(sample) as pak:
    got = reason_of(lambda: pak.read("MISSING.TXT"))
    report(got == "KZXPAK_PAK_NOT_FOUND", "an entry that is not there: KZXPAK_PAK_NOT_FOUND", got)

# Bounded memory: a large entry streams through open() in pieces.
large = os.path.join(work, "LARGE.BIN")
with open(large, "wb") as f:
    f.write(os.urandom(1 << 20) * 32)
large_pack = os.path.join(work, "large.pak")
subprocess.run([tessel, "pack", large_pack, large], check=True, capture_output=True)
with kzxpak.PakFile(large_pack) as pak:
    tracemalloc.start()
    with pak.open("LARGE.BIN") as entry:
        total = sum(len(piece) for piece in iter(lambda: entry.read(1 << 20), b""))
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
report(total == 32 << 20 and peak < 8 << 20,
       "a 32 MiB entry streams in bounded memory (peak %d KiB)" % (peak >> 10), total)
os.remove(large)

sys.exit(1 if failures else 0)
