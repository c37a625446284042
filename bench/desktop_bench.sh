#!/usr/bin/env bash
# The desktop integrations against their neighbours, timed as a user meets
# them, medians of alternated runs:
# - a thumbnail of a 640 x 480 KZX picture against one of the same picture
#   as PNG (as tessel convert writes it), through the same gdk-pixbuf: the
#   thumbnailer program a file manager runs, and the loading alone inside
#   one process (GdkPixbuf at 128 x 128);
# - cat of a 256 MiB entry through tessel mount against tessel cat, and
#   against squashfuse serving the same bytes from an uncompressed squashfs
#   (from a fresh mount, and read again on one mount).
# Usage: bench/desktop_bench.sh TESSEL PLUGIN_DIR   (run by scripts/bench.sh)
set -euo pipefail
tessel=$1 plugins=$2
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$(dirname "$tessel")/../.." && pwd)
python=/usr/bin/python3
cmake --build "$build" --target pixbufloader-kzx >/dev/null
source "$build/desktop-environment.sh"
work=$build/desktop-bench
mounted=$work/mount
squashed=$work/squash
cleanup() {
  mountpoint -q "$mounted" 2>/dev/null && fusermount3 -u "$mounted"
  mountpoint -q "$squashed" 2>/dev/null && fusermount3 -u "$squashed"
  rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work/share/mime/packages" "$mounted"

# Our loader beside the system's, and our MIME type, for this run only.
export GDK_PIXBUF_MODULE_FILE=$work/loaders.cache
"$pixbufQueryLoaders" "$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)"/*.so \
  "$build/desktop/libpixbufloader-kzx.so" >"$GDK_PIXBUF_MODULE_FILE"
cp "$repo/desktop/kzx.xml" "$work/share/mime/packages/"
update-mime-database "$work/share/mime" 2>/dev/null
export XDG_DATA_DIRS=$work/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}

# seconds COMMAND...: the command's wall time in seconds, its output dropped.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo "$(((end - start) / 1000))e-6" | awk '{printf "%.4f\n", $1}'
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2fx", a / b}'; }

# --- thumbnails
"$tessel" encode "$repo/tests/data/corpus/art/bricks_back2.png" "$work/picture.kzx" >/dev/null
"$tessel" --plugins "$plugins" convert "$work/picture.kzx" "$work/picture.png" >/dev/null
runs=15
: >"$work/kzx.times"
: >"$work/png.times"
for _ in $(seq "$runs"); do
  for kind in kzx png; do
    seconds gdk-pixbuf-thumbnailer -s 128 "$work/picture.$kind" "$work/thumbnail-$kind.png" \
      >>"$work/$kind.times"
  done
done
kzx=$(median <"$work/kzx.times")
png=$(median <"$work/png.times")
echo "thumbnail of a 640 x 480 picture, gdk-pixbuf-thumbnailer -s 128, median of $runs runs:"
printf '  KZX %.1f ms, PNG %.1f ms: KZX / PNG %s (goal <= 1x)\n' \
  "$(awk -v s="$kzx" 'BEGIN {print s * 1000}')" "$(awk -v s="$png" 'BEGIN {print s * 1000}')" \
  "$(ratio "$kzx" "$png")"

"$python" - "$work/picture.kzx" "$work/picture.png" <<'LOADING'
import statistics, sys, time
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
runs, times = 101, {path: [] for path in sys.argv[1:3]}
for _ in range(runs):
    for path in times:
        start = time.perf_counter()
        GdkPixbuf.Pixbuf.new_from_file_at_scale(path, 128, 128, True)
        times[path].append(time.perf_counter() - start)
kzx, png = (statistics.median(times[path]) for path in sys.argv[1:3])
print("the same, loading alone in one process (GdkPixbuf at 128 x 128), median of %d runs:" % runs)
print("  KZX %.2f ms, PNG %.2f ms: KZX / PNG %.2fx (goal <= 1x)" % (kzx * 1e3, png * 1e3, kzx / png))
LOADING

# --- a 256 MiB entry
mkdir -p "$work/big"
head -c $((256 << 20)) /dev/urandom >"$work/big/BIG.BIN"
"$tessel" pack "$work/big.pak" "$work/big/BIG.BIN" >/dev/null
squashfs=
if command -v squashfuse >/dev/null && command -v mksquashfs >/dev/null; then
  # Nothing compressed, as in the pack.
  mksquashfs "$work/big" "$work/big.squashfs" -noI -noD -noF -noX -no-xattrs -quiet \
    -no-progress >/dev/null
  squashfs=$work/big.squashfs
fi
rm -r "$work/big"
"$tessel" mount "$work/big.pak" "$mounted"
runs=7
: >"$work/mount.times"
: >"$work/cat.times"
for _ in $(seq "$runs"); do
  seconds cat "$mounted/BIG.BIN" >>"$work/mount.times"
  seconds "$tessel" --plugins "$plugins" cat "$work/big.pak" BIG.BIN >>"$work/cat.times"
done
viaMount=$(median <"$work/mount.times")
viaCat=$(median <"$work/cat.times")
echo "a 256 MiB entry to /dev/null, median of $runs runs:"
printf '  cat through tessel mount %.3f s (%.0f MB/s), tessel cat %.3f s (%.0f MB/s): mount / cat speed %s (goal >= 0.7x)\n' \
  "$viaMount" "$(awk -v s="$viaMount" 'BEGIN {print 268.435456 / s}')" \
  "$viaCat" "$(awk -v s="$viaCat" 'BEGIN {print 268.435456 / s}')" "$(ratio "$viaCat" "$viaMount")"
fusermount3 -u "$mounted"

# --- the same bytes through squashfuse. A first read comes from a fresh
# mount (the pack's and the image's own bytes in the system's cache, as just
# written); repeated reads from one mount that was read once before.
if [[ -z $squashfs ]]; then
  echo "squashfuse or mksquashfs is missing (scripts/install-deps.sh installs both): tessel mount against squashfuse is left out"
  exit 0
fi
mkdir -p "$squashed"
mount_both() {
  "$tessel" mount "$work/big.pak" "$mounted"
  squashfuse "$squashfs" "$squashed"
}
unmount_both() {
  fusermount3 -u "$mounted"
  fusermount3 -u "$squashed"
}
runs=15
for kind in first-tessel first-squashfuse again-tessel again-squashfuse; do : >"$work/$kind.times"; done
for _ in $(seq "$runs"); do
  mount_both
  seconds cat "$mounted/BIG.BIN" >>"$work/first-tessel.times"
  seconds cat "$squashed/BIG.BIN" >>"$work/first-squashfuse.times"
  unmount_both
done
mount_both
cat "$mounted/BIG.BIN" "$squashed/BIG.BIN" >/dev/null
for _ in $(seq "$runs"); do
  seconds cat "$mounted/BIG.BIN" >>"$work/again-tessel.times"
  seconds cat "$squashed/BIG.BIN" >>"$work/again-squashfuse.times"
done
unmount_both
echo "a 256 MiB entry to /dev/null, tessel mount against squashfuse on an uncompressed squashfs of the same bytes, median of $runs runs:"
for read in first again; do
  viaMount=$(median <"$work/$read-tessel.times")
  viaSquash=$(median <"$work/$read-squashfuse.times")
  printf '  %s: tessel mount %.3f s (%.0f MB/s), squashfuse %.3f s (%.0f MB/s): tessel / squashfuse speed %s (goal >= 1.0x)\n' \
    "$([[ $read == first ]] && echo "first read, fresh mounts" || echo "read again, one mount")" \
    "$viaMount" "$(awk -v s="$viaMount" 'BEGIN {print 268.435456 / s}')" \
    "$viaSquash" "$(awk -v s="$viaSquash" 'BEGIN {print 268.435456 / s}')" "$(ratio "$viaSquash" "$viaMount")"
done
