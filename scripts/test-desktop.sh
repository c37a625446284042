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

passed=0
failed=0
pass() {
  echo "ok: $*"
  passed=$((passed + 1))
}
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}
# check WHAT COMMAND...: one check, by the command's exit status.
check() {
  local what=$1
  shift
  if "$@" >"$work/check.out" 2>&1; then pass "$what"; else fail "$what: $(head -c 600 "$work/check.out")"; fi
}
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
mkdir -p "$pictures"
for sample in "$repo"/samples/*.kzx; do
  cp "$sample" "$pictures/"
done
for original in "$repo"/tests/data/corpus/*/*.png; do
  name=$(basename "$original" .png)
  for encoding in bitstream chunked; do
    # The chunked encoding cannot hold a picture of all 256 indices.
    "$tessel" encode --encoding "$encoding" "$original" "$pictures/$name-$encoding.kzx" \
      >/dev/null 2>&1 || rm -f "$pictures/$name-$encoding.kzx"
  done
done
for picture in "$pictures"/*.kzx; do
  "$tessel" --plugins "$plugins" convert "$picture" "${picture%.kzx}.png" >/dev/null 2>"$work/err" ||
    fail "tessel convert $(basename "$picture"): $(cat "$work/err")"
done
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
  xvfb-run -a -s "-screen 0 1024x768x24" bash "$tests/viewer_shows.sh" "$python" \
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
# Two entries of one name, and names that extract refuses to write; made by
# the tessel tests' own pack maker, in a subshell of its own scratch folder.
crafted=$work/crafted.pak
(
  source "$repo/tests/tessel/harness.sh" "$tessel" "$plugins"
  craft_pack "$crafted" A.TXT=first B.TXT=bee A.TXT=second 'NUL.TXT=device' '..=dots'
)
for pack in "$repo"/samples/*.PAK "$work/crafted.pak"; do
  name=$(basename "$pack")
  if ! mount_pack "$pack" "$work/mnt-$name"; then
    fail "tessel mount $name: $(cat "$work/mount.out")"
    continue
  fi
  check "$name: ls and cmp of every file against tessel extract" \
    same_as_extract "$pack" "$work/mnt-$name" "$work/extracted-$name"
done
check "crafted.pak: the later A.TXT is A~2.TXT, as extract names it" \
  bash -c '[[ $(cat "$1/A~2.TXT") == second ]]' _ "$work/mnt-crafted.pak"
check "crafted.pak: a warning names each entry left out and why" \
  bash -c 'grep -q "entry NUL.TXT .*refused: it is a device name" "$1" &&
    grep -q "entry \.\. .*refused: it is made of dots and spaces" "$1"' _ "$work/mount.out"

mounted=$work/mnt-SAMPLES1.PAK
first=$(ls "$mounted" | head -n 1)
check "a write is refused: read-only file system" \
  bash -c '! echo x 2>"$2" >>"$1/$3" && grep -q "Read-only file system" "$2"' _ "$mounted" "$work/write.err" "$first"
check "a new file is refused: read-only file system" \
  bash -c '! touch "$1/NEW.TXT" 2>"$2" && grep -q "Read-only file system" "$2"' _ "$mounted" "$work/write.err"
check "fusermount3 -u unmounts" bash -c 'fusermount3 -u "$1" && ! mountpoint -q "$1"' _ "$mounted"

# A pack cut short, or changed in place, while mounted, or cut before it
# was mounted: EIO from the entry that is not all there, and the mount still
# answers.
for change in cut-while-mounted rewritten-while-mounted cut-before-mounting; do
  cp "$repo/samples/SAMPLES2.PAK" "$work/$change.pak"
  [[ $change == cut-before-mounting ]] && truncate -s -100 "$work/$change.pak"
  mount_pack "$work/$change.pak" "$work/mnt-$change" || { fail "tessel mount $change.pak"; continue; }
  # The entry whose data ends the pack.
  last=rocket.kzx
  case $change in
    cut-while-mounted) truncate -s -100 "$work/$change.pak" ;;
    rewritten-while-mounted)
      "$python" -c 'import sys; f = open(sys.argv[1], "r+b"); f.seek(-1, 2); f.write(b"\0")' \
        "$work/$change.pak" ;;
  esac
  check "a pack $change: EIO, and the folder still answers" \
    bash -c '! cat "$1" >/dev/null 2>"$2" && grep -q "Input/output error" "$2" && ls "$3" >/dev/null' \
    _ "$work/mnt-$change/$last" "$work/read.err" "$work/mnt-$change"
  fusermount3 -u "$work/mnt-$change"
done

# A private map of a file reads its bytes, as programs that map what they
# open expect (the files are served past the page cache, where a shared map
# is refused).
check "a private map of a mounted file reads its bytes" \
  "$python" -c 'import mmap, sys
with open(sys.argv[1], "rb") as f, open(sys.argv[2], "rb") as want:
    assert mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_COPY)[:] == want.read()' \
  "$work/mnt-SAMPLES2.PAK/rocket.kzx" "$work/extracted-SAMPLES2.PAK/rocket.kzx"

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

# Refused before anything is mounted, at once.
mkfifo "$work/fifo.pak"
for case in "not a pack:$repo/samples/checker.kzx" "a missing pack:$work/missing.pak" \
  "a FIFO:$work/fifo.pak" "a folder:$work/pictures"; do
  check "tessel mount of ${case%%:*} fails with a message" \
    timeout 20 bash -c '! "$1" mount "$2" "$3" 2>"$4" && grep -q "^tessel: " "$4" && ! mountpoint -q "$3"' \
    _ "$tessel" "${case#*:}" "$work/mnt-foreground" "$work/refused.err"
done

finish
