#!/usr/bin/env bash
# KZX and PAK on the Linux desktop, with the real components: the native
# build installed into a scratch prefix; GdkPixbuf (through python3-gi) with
# a loader cache of the system's loaders and ours and the MIME type
# registered in the prefix, never touching the system's files;
# gdk-pixbuf-thumbnailer as the installed thumbnailer entry runs it; a GTK
# image viewer under Xvfb, whose screenshot is kept; and packs mounted with
# tessel mount. Needs root for FUSE where the system asks it; a machine
# without /dev/fuse fails here, saying so.
# Ends with "desktop: N passed, M failed" and fails if anything failed.
# Usage: scripts/test-desktop.sh [BUILD_DIR]   (default: build/native)
set -uo pipefail
source "$(dirname "$0")/common.sh"
build=${1:-$buildRoot/native}
build=$(cd "$build" && pwd)
tessel=$build/tools/tessel/tessel
plugins=$build/plugins
tests=$repo/tests/desktop
# Debian's Python, whose python3-gi the tests use, whatever python3 is first
# on the PATH.
python=/usr/bin/python3
# What this run leaves to look at: screenshots and thumbnails.
output=$buildRoot/desktop-test
rm -rf "$output"
mkdir -p "$output"
work=$(mktemp -d -t tessel-desktop.XXXXXX)
mounts=()
cleanup() {
  local mounted
  for mounted in "${mounts[@]}"; do
    mountpoint -q "$mounted" && fusermount3 -u "$mounted"
  done
  rm -rf "$work"
}
trap cleanup EXIT

source "$repo/tests/support/checks.sh"
finish() {
  echo "desktop: $passed passed, $failed failed"
  [[ $failed -eq 0 ]]
  exit
}

source "$build/desktop-environment.sh" 2>/dev/null || {
  fail "the native build has no desktop part ($build/desktop-environment.sh is missing: gdk-pixbuf-2.0 not found when it was configured?)"
  finish
}

# --- installing
prefix=$work/prefix
check "cmake --install" cmake --install "$build" --prefix "$prefix"
loader=$prefix/$pixbufLoaderInstallDir/libpixbufloader-kzx.so
for installed in "$loader" "$prefix/share/mime/packages/kzx.xml" \
  "$prefix/share/thumbnailers/kzx.thumbnailer"; do
  check "installed ${installed#"$prefix"/}" test -f "$installed"
done
# The installed tessel finds the plug-ins installed with it, from anywhere.
check "installed bin/tessel reads a picture through its own plug-ins" \
  bash -c 'cd / && env -i "$1/bin/tessel" info "$2" | grep -q ", complete$"' _ "$prefix" "$repo/samples/rocket.kzx"
check "the loader exports its two entry points alone" \
  bash -c '[[ $(nm -D --defined-only "$1" | awk "{print \$3}" | sort | tr "\n" " ") == "fill_info fill_vtable " ]]' \
  _ "$loader"

# Registered in the prefix as docs/desktop.md says, for this run only.
export GDK_PIXBUF_MODULE_FILE=$work/loaders.cache
systemLoaders=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)
check "gdk-pixbuf-query-loaders takes the loader" \
  bash -c '"$1" "$2"/*.so "$3" >"$4" && grep -q "\"image/x-kzx\"" "$4"' \
  _ "$pixbufQueryLoaders" "$systemLoaders" "$loader" "$GDK_PIXBUF_MODULE_FILE"
check "update-mime-database takes the MIME type" update-mime-database "$prefix/share/mime"
export XDG_DATA_DIRS=$prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
export XDG_DATA_HOME=$work/data-home
mkdir -p "$XDG_DATA_HOME"
library=$(find "$prefix" "$build" -name 'libkzxpak.so*' -type f 2>/dev/null | head -n 1)

# --- every picture through GdkPixbuf against the plug-in's pixels: the
# samples as they are, and the corpus as a user makes KZX files of it.
pictures=$work/pictures
make_test_pictures "$pictures"
"$python" "$tests/pixbuf_test.py" "$library" "$pictures" "$work" >"$work/pixbuf.out" 2>&1
cat "$work/pixbuf.out"
passed=$((passed + $(grep -c '^ok: ' "$work/pixbuf.out")))
failed=$((failed + $(grep -c '^FAIL: ' "$work/pixbuf.out")))
grep -qE '^(ok|FAIL): ' "$work/pixbuf.out" || fail "pixbuf_test.py ran no case"

# --- the thumbnailer entry, run as a file manager runs it: a 640 x 480
# picture drawn 128 pixels wide keeps its shape.
thumbnailer=$(sed -n 's/^Exec=//p' "$prefix/share/thumbnailers/kzx.thumbnailer")
"$tessel" encode "$repo/tests/data/corpus/art/bricks_back2.png" "$work/photo.kzx" >/dev/null 2>&1 ||
  fail "tessel encode of a 640 x 480 picture"
command=${thumbnailer//%s/128}
command=${command//%u/file://$work/photo.kzx}
command=${command//%o/$output/thumbnail.png}
# shellcheck disable=SC2086  # the entry's words, as a file manager splits them
check "the thumbnailer entry draws a thumbnail" $command
check "the thumbnail is 128 x 96" "$python" -c '
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
sys.exit(0 if (p.get_width(), p.get_height()) == (128, 96) else "%dx%d" % (p.get_width(), p.get_height()))
' "$output/thumbnail.png"

# --- a GTK viewer built on GdkPixbuf opens a KZX under Xvfb; its window,
# photographed, shows the plug-in's pixels at 1:1.
check "gpicview shows chelsea.kzx (screenshot in build/desktop-test)" \
  xvfb-run -a -s "-screen 0 1024x768x24" bash "$tests/viewer_shows.sh" gpicview "$python" \
  "$pictures/chelsea.kzx" "${pictures}/chelsea.png" "$output/viewer-chelsea.png"

# --- packs as folders
if [[ ! -e /dev/fuse ]]; then
  fail "tessel mount: /dev/fuse is missing: this machine has no FUSE, so packs cannot be mounted"
  finish
fi
mount_pack() {  # mount_pack PACK DIR: mounted in the background, as a user does
  mkdir -p "$2"
  "$tessel" mount "$1" "$2" >"$work/mount.out" 2>&1 && mounts+=("$2")
}
# Every file of the mount against what tessel extract writes: names and bytes.
same_as_extract() {
  local pack=$1 mounted=$2 extracted=$3
  "$tessel" --plugins "$plugins" extract "$pack" -o "$extracted" >/dev/null 2>&1
  [[ $(ls -A "$mounted") == $(ls -A "$extracted") ]] ||
    { echo "mount: $(ls -A "$mounted" | tr '\n' ' '); extract: $(ls -A "$extracted" | tr '\n' ' ')"; return 1; }
  (
    shopt -s dotglob nullglob
    for file in "$extracted"/*; do
      cmp "$mounted/${file##*/}" "$file" || exit 1
    done
  )
}
# Two entries of one name, and names that cannot be files; made by
# the tessel tests' own pack maker, in a subshell of its own scratch folder.
crafted=$work/crafted.pak
(
  source "$repo/tests/tessel/harness.sh" "$tessel" "$plugins"
  craft_pack "$crafted" A.TXT=first B.TXT=bee A.TXT=second 'NUL.TXT=device' '..=dots'
)
# Entries whose data lies past the pack's end, at 2 GiB and at 4 GiB, beside
# one that is whole: extract refuses the two for their data.
"$python" - "$work/pastend.pak" <<'PACK'
import struct, sys
entries = [(b"WHOLE   TXT", b"whole"), (b"PAST    BIN", 0x7FFFFFFF), (b"FAR     BIN", 0xFFFFFFFF)]
count = len(entries) + 1
start = 4 + count * 8 + count * 16
locations = b"".join(struct.pack("<II", 0, start) for _ in entries) + struct.pack("<II", 0, start + 5)
names = b"".join(name + b"\0" + struct.pack("<I", data if isinstance(data, int) else len(data))
                 for name, data in entries) + b" " * 11 + b"\0" + struct.pack("<I", 0)
open(sys.argv[1], "wb").write(struct.pack("<HH", 0x4000, count) + locations + names + b"whole")
PACK
for pack in "$repo"/samples/*.PAK "$work/crafted.pak" "$work/pastend.pak"; do
  name=$(basename "$pack")
  if ! mount_pack "$pack" "$work/mnt-$name"; then
    fail "tessel mount $name: $(cat "$work/mount.out")"
    continue
  fi
  cp "$work/mount.out" "$work/mount-$name.out"
  check "$name: ls and cmp of every file against tessel extract" \
    same_as_extract "$pack" "$work/mnt-$name" "$work/extracted-$name"
done
check "pastend.pak: a warning names each entry whose data lies past the pack's end" \
  bash -c '[[ $(grep -c "entry [A-Z]*\.BIN .*not shown, since its data is refused: " "$1") -eq 2 ]] &&
    grep -q "entry PAST\.BIN .*(KZXPAK_PAK_DATA_OUTSIDE)" "$1"' _ "$work/mount-pastend.pak.out"
check "crafted.pak: the later A.TXT is A~2.TXT, as extract names it" \
  bash -c '[[ $(cat "$1/A~2.TXT") == second ]]' _ "$work/mnt-crafted.pak"
check "crafted.pak: names that cannot be files show under spare names, with the rule" \
  bash -c '[[ $(cat "$1/NUL~2.TXT") == device && $(cat "$1/ENTRY~2") == dots ]] &&
    grep -q "entry NUL.TXT .*device name.*its file is named NUL~2.TXT" "$2" &&
    grep -q "entry \.\. .*dots and spaces.*its file is named ENTRY~2" "$2"' \
  _ "$work/mnt-crafted.pak" "$work/mount-crafted.pak.out"

mounted=$work/mnt-SAMPLES1.PAK
first=$(ls "$mounted" | head -n 1)
check "a write is refused: read-only file system" \
  bash -c '! echo x 2>"$2" >>"$1/$3" && grep -q "Read-only file system" "$2"' _ "$mounted" "$work/write.err" "$first"
check "a new file is refused: read-only file system" \
  bash -c '! touch "$1/NEW.TXT" 2>"$2" && grep -q "Read-only file system" "$2"' _ "$mounted" "$work/write.err"
check "fusermount3 -u unmounts" bash -c 'fusermount3 -u "$1" && ! mountpoint -q "$1"' _ "$mounted"

# A pack cut short, or changed in place, while mounted: EIO from the entry
# that is not all there, and the mount still answers. The entry was read
# before, so that the kernel keeps its pages: neither a reader that had it
# open nor a new one gets those stale bytes. Cut before it was mounted: the
# entry is not shown, as extract refuses it.
cat >"$work/change_pack.py" <<'CHANGE'
import errno, os, sys, time
entry, pack, change = sys.argv[1:4]
with open(entry, "rb", buffering=0) as reader:
    kept = reader.read()
    if change == "cut-while-mounted":
        os.truncate(pack, os.path.getsize(pack) - 100)
    else:
        with open(pack, "r+b") as f:
            f.seek(-1, 2)
            last = f.read(1)[0]
            f.seek(-1, 2)
            f.write(bytes([last ^ 0xFF]))
    time.sleep(0.5)  # the server sees the change and drops the kept pages
    reader.seek(0)
    try:
        again = reader.read()
    except OSError as e:
        sys.exit(0 if e.errno == errno.EIO else "read again: %s" % e)
    if again == kept:
        sys.exit("the reader that had it open read the stale bytes again")
CHANGE
for change in cut-while-mounted rewritten-while-mounted cut-before-mounting; do
  cp "$repo/samples/SAMPLES2.PAK" "$work/$change.pak"
  [[ $change == cut-before-mounting ]] && truncate -s -100 "$work/$change.pak"
  mount_pack "$work/$change.pak" "$work/mnt-$change" || { fail "tessel mount $change.pak"; continue; }
  # The entry whose data ends the pack.
  last=rocket.kzx
  if [[ $change == cut-before-mounting ]]; then
    check "a pack $change: the entry cut short is not shown, with a warning" \
      bash -c '[[ ! -e $1 ]] && ls "$2" | grep -q palette.kzx &&
        grep -q "entry rocket.kzx .*not shown, since its data is refused: " "$3"' \
      _ "$work/mnt-$change/$last" "$work/mnt-$change" "$work/mount.out"
  else
    check "a pack $change: an open reader gets EIO or the new bytes, never the kept ones" \
      "$python" "$work/change_pack.py" "$work/mnt-$change/$last" "$work/$change.pak" "$change"
    check "a pack $change: EIO, and the folder still answers" \
      bash -c '! cat "$1" >/dev/null 2>"$2" && grep -q "Input/output error" "$2" && ls "$3" >/dev/null' \
      _ "$work/mnt-$change/$last" "$work/read.err" "$work/mnt-$change"
  fi
  fusermount3 -u "$work/mnt-$change"
done

# Maps of a mounted file read its bytes, private and shared, and what was
# read stays in the kernel's cache between opens while the pack is unchanged
# (fincore opens the file again to count its pages there).
for access in ACCESS_COPY ACCESS_READ; do
  check "a map of a mounted file ($access) reads its bytes" \
    "$python" -c 'import mmap, sys
with open(sys.argv[1], "rb") as f, open(sys.argv[2], "rb") as want:
    assert mmap.mmap(f.fileno(), 0, access=getattr(mmap, sys.argv[3]))[:] == want.read()' \
    "$work/mnt-SAMPLES2.PAK/rocket.kzx" "$work/extracted-SAMPLES2.PAK/rocket.kzx" "$access"
done
check "a mount read from reads ahead 1 MiB at a time, the most a request carries (as root)" \
  bash -c '[[ $EUID -ne 0 || $(cat "/sys/class/bdi/$(mountpoint -d "$1")/read_ahead_kb") -eq 1024 ]]' \
  _ "$work/mnt-SAMPLES2.PAK"
check "a file read once stays in the page cache after it is closed" \
  bash -c 'cat "$1" >/dev/null && [[ $(fincore -n -b -o RES "$1") -ge $(stat -c %s "$1") ]]' \
  _ "$work/mnt-SAMPLES2.PAK/rocket.kzx"

# Where the pack's address range cannot be had (here a limit on the
# server's address space), reads copy through the library instead: the
# same bytes, and EIO once the pack is cut.
head -c $((128 << 20)) /dev/urandom >"$work/LARGE.BIN"
"$tessel" pack "$work/large.pak" "$work/LARGE.BIN" >/dev/null
if (ulimit -v 100000 && mount_pack "$work/large.pak" "$work/mnt-large"); then
  mounts+=("$work/mnt-large")  # mounted in a subshell, which kept its own list
  server=$(pgrep -f "mount $work/large.pak")
  check "a pack too large to map: not mapped, and the same bytes as tessel cat" \
    bash -c '! grep -q large.pak "/proc/$5/maps" && cmp "$1" <("$2" --plugins "$3" cat "$4" LARGE.BIN)' \
    _ "$work/mnt-large/LARGE.BIN" "$tessel" "$plugins" "$work/large.pak" "$server"
  truncate -s -100 "$work/large.pak"
  check "a pack too large to map, cut while mounted: EIO" \
    bash -c '! cat "$1" >/dev/null 2>"$2" && grep -q "Input/output error" "$2"' \
    _ "$work/mnt-large/LARGE.BIN" "$work/read.err"
  fusermount3 -u "$work/mnt-large"
else
  fail "tessel mount of a pack too large to map: $(cat "$work/mount.out")"
fi
rm -f "$work/LARGE.BIN" "$work/large.pak"

# In the terminal: Ctrl-C (or SIGTERM) unmounts and ends it cleanly, also
# when the folder was named relative to where tessel started. A command
# started in the background of a script ignores SIGINT, and so does
# everything started by a shell that was itself started in the background
# (a shell cannot undo that), so tessel is started with the signals' default
# actions, as a terminal starts it. A server that does not end is killed
# after 20 s, and the check fails, rather than the run waiting for ever.
for signal in INT TERM; do
  mkdir -p "$work/mnt-foreground"
  (cd "$work" && exec env --default-signal=INT,TERM,HUP "$tessel" mount --foreground \
    "$repo/samples/SAMPLES2.PAK" mnt-foreground) &
  foreground=$!
  mounts+=("$work/mnt-foreground")
  for _ in $(seq 50); do mountpoint -q "$work/mnt-foreground" && break; sleep 0.1; done
  check "--foreground mounts on a relative path" mountpoint -q "$work/mnt-foreground"
  # The signal handlers are set just after the folder is mounted.
  sleep 0.5
  (sleep 20 && kill -KILL "$foreground") >/dev/null 2>&1 &
  watchdog=$!
  kill -"$signal" "$foreground"
  wait "$foreground"
  status=$?
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  check "SIG$signal unmounts and ends with 0 (ended with $status)" \
    bash -c '[[ $1 -eq 0 ]] && ! mountpoint -q "$2"' _ "$status" "$work/mnt-foreground"
done

# A server that dies (SIGKILL leaves it no time to unmount) takes its mount
# with it, and the folder can be mounted on again.
mkdir -p "$work/mnt-killed"
if mount_pack "$repo/samples/SAMPLES2.PAK" "$work/mnt-killed"; then
  server=$(pgrep -f "mount $repo/samples/SAMPLES2.PAK $work/mnt-killed")
  kill -KILL "$server"
  for _ in $(seq 50); do mountpoint -q "$work/mnt-killed" || break; sleep 0.1; done
  check "SIGKILL of the server: the folder is unmounted, and mounts again" \
    bash -c '! mountpoint -q "$1" && "$2" mount "$3" "$1" && ls "$1" | grep -q rocket.kzx' \
    _ "$work/mnt-killed" "$tessel" "$repo/samples/SAMPLES2.PAK"
else
  fail "tessel mount before SIGKILL: $(cat "$work/mount.out")"
fi
# A dead mount that some other server left (its FUSE device closed at once):
# tessel mount says what is there and how to clear it.
mkdir -p "$work/mnt-dead"
if "$python" - "$work/mnt-dead" <<'DEAD'; then
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
device = os.open("/dev/fuse", os.O_RDWR)
options = "fd=%d,rootmode=40000,user_id=0,group_id=0" % device
if libc.mount(b"dead", sys.argv[1].encode(), b"fuse.dead", 0, options.encode()) != 0:
    sys.exit(os.strerror(ctypes.get_errno()))
os.close(device)
DEAD
  mounts+=("$work/mnt-dead")
  check "tessel mount on a dead mount says so and how to clear it" \
    bash -c '! "$1" mount "$2" "$3" 2>"$4" &&
      grep -q "^tessel: $3: a mount whose server has ended is still there (Transport endpoint is not connected); unmount it with: fusermount3 -u $3$" "$4"' \
    _ "$tessel" "$repo/samples/SAMPLES2.PAK" "$work/mnt-dead" "$work/dead.err"
  fusermount3 -u "$work/mnt-dead"
else
  fail "a dead FUSE mount could not be made for the test"
fi

# Refused before anything is mounted, at once.
mkfifo "$work/fifo.pak"
for case in "not a pack:$repo/samples/checker.kzx" "a missing pack:$work/missing.pak" \
  "a FIFO:$work/fifo.pak" "a folder:$work/pictures"; do
  check "tessel mount of ${case%%:*} fails with a message" \
    timeout 20 bash -c '! "$1" mount "$2" "$3" 2>"$4" && grep -q "^tessel: " "$4" && ! mountpoint -q "$3"' \
    _ "$tessel" "${case#*:}" "$work/mnt-foreground" "$work/refused.err"
done

finish
