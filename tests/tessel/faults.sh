#!/usr/bin/env bash
# tessel under hostile conditions: links planted where it writes, inputs that
# are no files, pictures and packs beyond what the formats hold, paths beyond
# what a Windows path holds, and full disks. Each case ends in a message that
# names what failed and why, with nothing left behind and no older output
# spoilt.
# Usage: faults.sh TESSEL PLUGIN_DIR SAMPLES_DIR CORPUS_DIR
set -uo pipefail
samples=$3
source "$(dirname "$0")/harness.sh"

picture=$samples/palette.kzx  # 10 x 10 pixels
[[ -f $picture ]] || { echo "FAIL: no samples in $samples" >&2; exit 1; }

# no_temporary_files WHAT DIR...: tessel's temporary files all went.
no_temporary_files() {
  local what=$1 left
  shift
  left=$(find "$@" -name '*.tmp' 2>/dev/null)
  [[ -z $left ]] || fail "$what: left $left"
}

# bytes N...: the bytes of these values.
bytes() {
  local value
  for value; do printf "\\$(printf '%03o' "$value")"; done
}

# A KZX header and data block: kzx FILE WIDTH HEIGHT [DATA_BYTES], the chunked
# encoding, no palette. The data may stop early: such a file is valid.
kzx() {
  local width=$2 height=$3 dataLength=${4:-0}
  {
    printf '.8BitVask'
    bytes 0 0 0 0 0 $((width & 255)) $((width >> 8)) $((height & 255)) $((height >> 8)) 0 0 0 0
    bytes $((dataLength & 255)) $(((dataLength >> 8) & 255)) $(((dataLength >> 16) & 255)) \
      $((dataLength >> 24))
    head -c "$dataLength" /dev/zero
  } >"$1"
}

# --- links planted where tessel writes. The temporary name of earlier
# versions could be foretold from the process id; a link there must be
# neither followed nor used.
mkdir links
echo "not yours" >victim
expect 0 "PNG for encoding" convert "$picture" source.png
out=links/palette.png  # what both commands write
for command in "convert -o links $picture" "encode source.png $out"; do
  rm -f links/*
  # shellcheck disable=SC2016  # expanded by the inner shell, whose id tessel gets
  bash -c 'ln -s "$1" "$2.tessel-$$-0.tmp" && exec "${@:3}"' _ "$work/victim" "$out" \
    "$tessel" --plugins "$plugins" $command >out 2>err ||
    fail "$command beside a planted link: $(cat err)"
  [[ $(cat victim) == "not yours" ]] || fail "$command wrote through a planted link"
  [[ -f $out && ! -L $out ]] || fail "$command: $out is not a file of its own"
done
# An output that is itself a link is replaced, not written through.
rm -f links/*
ln -s "$work/victim" links/palette.png
expect 0 "convert onto a link" convert -o links "$picture"
[[ $(cat victim) == "not yours" ]] || fail "convert onto a link wrote through it"
[[ -f links/palette.png && ! -L links/palette.png ]] || fail "convert onto a link kept the link"

# A failed conversion leaves an older output as it was.
echo "older" >kept.png
head -c 40 "$picture" >cut.kzx
expect 1 "convert a cut picture over an older output" convert cut.kzx kept.png
[[ $(cat kept.png) == "older" ]] || fail "a failed convert spoilt the older output"
no_temporary_files "failed convert" .

# --- pictures whose header asks for too much, or for nothing
kzx bomb.kzx 65535 65535 878  # 904 bytes in all
SECONDS=0
expect 1 "a 65535 x 65535 picture" convert bomb.kzx bomb.png
err_has "a 65535 x 65535 picture" \
  "bomb.kzx: the picture is 65535 x 65535 pixels, 4294836225 in all, more than the limit of 268435456; --max-pixels raises the limit (0: no limit)"
[[ $SECONDS -lt 10 ]] || fail "a 65535 x 65535 picture took $SECONDS s to refuse"
expect 1 "a limit below the picture" convert --max-pixels 99 "$picture" small.png
err_has "a limit below the picture" "100 in all, more than the limit of 99"
expect 0 "a limit at the picture" convert --max-pixels 100 "$picture" small.png
expect 0 "no limit" convert --max-pixels 0 "$picture" small.png
# encode takes the same limit, and refuses a PNG by its header: a file of a
# few bytes that claims 65535 x 65535 pixels is never inflated.
python3 - <<'PNG'
import struct, zlib
header = struct.pack(">IIBBBBB", 65535, 65535, 8, 0, 0, 0, 0)
chunk = struct.pack(">I", len(header)) + b"IHDR" + header
open("huge.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk + struct.pack(">I", zlib.crc32(chunk[4:])))
PNG
SECONDS=0
expect 1 "encode a 65535 x 65535 PNG" encode huge.png huge.kzx
err_has "encode a 65535 x 65535 PNG" \
  "huge.png: the picture is 65535 x 65535 pixels, 4294836225 in all, more than the limit of 268435456; --max-pixels raises the limit (0: no limit)"
[[ $SECONDS -lt 10 ]] || fail "a 65535 x 65535 PNG took $SECONDS s to refuse"
expect 1 "encode above a limit" encode --max-pixels 99 small.png small.kzx
err_has "encode above a limit" "small.png: the picture is 10 x 10 pixels, 100 in all, more than the limit of 99"
expect 0 "encode at a limit" encode --max-pixels 100 small.png small.kzx
for size in "0 0" "0 5" "5 0"; do
  read -r w h <<<"$size"
  kzx empty.kzx "$w" "$h"
  expect 1 "a $w x $h picture" convert empty.kzx empty.png
  err_has "a $w x $h picture" "empty.kzx: the picture is $w x $h pixels: it has no pixels to convert"
done
[[ ! -e bomb.png && ! -e huge.kzx && ! -e empty.png ]] || fail "a refused picture left an output"

# --- inputs that are no regular files are refused at once: a FIFO without a
# writer would block an open for ever.
mkfifo fifo
expect 0 "a pack" pack one.pak source.png
for command in "info fifo" "probe fifo" "convert fifo f.png" "encode fifo f.kzx" "list fifo" \
  "extract fifo" "cat fifo X" "compare fifo source.png"; do
  # shellcheck disable=SC2086  # the command's words
  timeout 20 "$tessel" --plugins "$plugins" $command >out 2>err
  status=$?
  [[ $status -eq 1 ]] || fail "$command: exit $status, expected 1"
  err_has "$command" "tessel: fifo: is a FIFO, not a regular file"
done
expect 1 "pack a FIFO" pack f.pak source.png fifo
err_has "pack a FIFO" "f.pak: entry 2 (\"fifo\"): fifo: is a FIFO, not a regular file"
expect 1 "info of a directory" info links
err_has "info of a directory" "links: is a directory, not a regular file"

# --- outputs that are no regular files are refused and left as they were:
# a device, a FIFO (never opened, so nothing blocks) and links to either.
ln -s fifo fifo-link
ln -s /dev/stdout stdout-link
for output in /dev/null fifo fifo-link stdout-link; do
  kind=$(stat -L -c %F "$output")
  for command in "convert --format png $picture $output" "encode source.png $output" \
    "pack $output source.png"; do
    # shellcheck disable=SC2086  # the command's words
    timeout 20 "$tessel" --plugins "$plugins" $command >out 2>err
    status=$?
    [[ $status -eq 1 ]] || fail "$command: exit $status, expected 1"
    err_has "$command" " $output: "
    err_has "$command" "; only a regular file is replaced, so it is left as it is"
    [[ $(stat -L -c %F "$output") == "$kind" ]] || fail "$command: $output is no longer a $kind"
  done
done
[[ -L fifo-link && -L stdout-link ]] || fail "a link to a FIFO or to standard output was replaced"

# --- standard output that cannot be written fails the command with a reason.
for command in "list one.pak" "info $picture" "probe $picture" plugins --version \
  "cat one.pak source.png" "convert $picture -"; do
  # shellcheck disable=SC2086  # the command's words
  "$tessel" --plugins "$plugins" $command >/dev/full 2>err
  status=$?
  [[ $status -eq 1 ]] || fail "$command >/dev/full: exit $status, expected 1"
  [[ $(grep -c '^tessel: cannot write to standard output: No space left on device$' err) -eq 1 ]] ||
    fail "$command >/dev/full: $(head -c 500 err)"
done

# --- a file larger than a pack can be: said so, before any plug-in maps it.
cp one.pak large.pak
truncate -s 5G large.pak
for command in "list large.pak" "extract large.pak -o large" "cat large.pak source.png"; do
  # shellcheck disable=SC2086  # the command's words
  expect 1 "$command" $command
  err_has "$command" "large.pak: the file has 5368709120 bytes, larger than a pack can be (at most 2147483647)"
done
rm -f large.pak

# A pack that the address space left to tessel cannot map: where listing it
# fails for that, the plug-in's reason is told in plain words. (Not under
# AddressSanitizer, whose shadow memory needs more address space than that.)
if [[ $(nm -D "$tessel" 2>/dev/null | grep -c __asan_init) -eq 0 ]]; then
  cp one.pak mapped.pak
  truncate -s 1G mapped.pak
  (
    ulimit -v 400000
    "$tessel" --plugins "$plugins" list mapped.pak >out 2>err
  ) || err_has "list with too little address space" ": not enough memory"
  rm -f mapped.pak

  # A pack near the format's 2 GiB, in an address space that holds neither
  # the pack nor its 1 GiB entry, as in a 32-bit host: the catalogue is
  # mapped to list it, the entries a window at a time to extract them. The
  # pack is sparse: only its first and last bytes are stored.
  python3 - <<'PACK'
import struct
entries = [(b"FIRST   BIN", 100, b"first"), (b"BIG     BIN", 105, 1 << 30),
           (b"TAIL    BIN", 0x7FFFFF00, b"tail of the pack\n")]
count = len(entries) + 1
locations = b"".join(struct.pack("<II", 0, offset) for _, offset, _ in entries)
locations += struct.pack("<II", 0, 0x7FFFFF00 + 17)
names = b"".join(name + b"\0" + struct.pack("<I", data if isinstance(data, int) else len(data))
                 for name, _, data in entries)
names += b"CLOSE      \0" + struct.pack("<I", 0)
with open("near2g.pak", "wb") as pack:
    pack.write(struct.pack("<HH", 0x4000, count) + locations + names + b"first")
    pack.seek(0x7FFFFF00)
    pack.write(b"tail of the pack\n")
PACK
  (
    ulimit -v 400000
    expect 0 "list a pack of 2 GiB in a small address space" list near2g.pak
    out_has "list a pack of 2 GiB in a small address space" "TAIL.BIN"
    expect 0 "extract a pack of 2 GiB in a small address space" extract near2g.pak -o near2g
    expect 0 "cat from a pack of 2 GiB in a small address space" cat near2g.pak TAIL.BIN
    [[ $(cat out) == "tail of the pack" ]] || fail "cat TAIL.BIN gave $(head -c 100 out)"
    exit "$failures"
  ) || failures=$((failures + 1))
  [[ $(cat near2g/FIRST.BIN) == first && $(cat near2g/TAIL.BIN) == "tail of the pack" ]] ||
    fail "entries of the 2 GiB pack were not extracted as stored"
  [[ $(stat -c %s near2g/BIG.BIN) -eq $((1 << 30)) ]] && cmp -s -n $((1 << 30)) near2g/BIG.BIN /dev/zero ||
    fail "the 1 GiB entry of the 2 GiB pack was not extracted as stored"
  rm -rf near2g.pak near2g
fi

# --- packs beyond 2 GiB, refused before a byte is written. Sparse sources,
# so nothing of that size is ever read or stored.
truncate -s 2G HUGE.BIN
truncate -s 1100M HALF1.BIN
truncate -s 1100M HALF2.BIN
expect 1 "pack an entry of 2 GiB" pack huge.pak source.png HUGE.BIN
err_has "pack an entry of 2 GiB" \
  "huge.pak: entry 2 (\"HUGE.BIN\") holds 2147483648 bytes; a pack entry holds at most 2147483647"
for layout in 1 2; do
  expect 1 "pack past 2 GiB, layout $layout" pack --layout $layout huge.pak source.png HALF1.BIN \
    HALF2.BIN
  err_has "pack past 2 GiB, layout $layout" "huge.pak: entry 3 (\"HALF2.BIN\") would end at byte"
  err_has "pack past 2 GiB, layout $layout" "past the 2147483647 bytes that a pack can hold"
done
[[ ! -e huge.pak ]] || fail "a refused pack was written"
no_temporary_files "refused pack" .
rm -f HUGE.BIN HALF1.BIN HALF2.BIN

# --- directories beyond what a Windows path holds. The plug-in makes its
# temporary file in the directory, so that the directory may have 246
# characters of the 259; tessel says so before anything is created.
mkdir deep
prefix=$work/deep/
at() { printf '%s%*s' "$prefix" $(($1 - ${#prefix})) '' | tr ' ' d; }
expect 1 "extract into 247 characters" extract one.pak -o "$(at 247)"
err_has "extract into 247 characters" \
  "the directory's absolute path has 247 characters; extraction takes at most 246"
[[ -z $(ls deep) ]] || fail "extract into 247 characters created $(ls deep)"
expect 0 "extract into 246 characters" extract one.pak -o "$(at 246)"
same_file "extract into 246 characters" source.png "$(at 246)/source.png"

# --- full disks. A file-size limit stands for one without mounting (tessel
# ignores SIGXFSZ, so the write fails with EFBIG); where the test runs as
# root, a small tmpfs is filled as well.
head -c 200000 /dev/urandom >BIG.BIN
expect 0 "a pack of 200 kB" pack big.pak BIG.BIN
expect 0 "a PNG of 40 kB" convert "$samples/astro.kzx" astro.png
echo "older" >old.pak
echo "older" >old.png
# full_disk WHAT REASON DIR [extract]: every kind of output into DIR, which
# holds the older outputs, fails with REASON and leaves DIR as it was.
full_disk() {
  local what=$1 reason=$2 dir=$3 before
  before=$(ls "$dir")
  expect 1 "pack, $what" pack "$dir/old.pak" BIG.BIN
  err_has "pack, $what" "$dir/old.pak: cannot write: $reason, while writing "
  expect 1 "convert, $what" convert "$samples/astro.kzx" "$dir/old.png"
  err_has "convert, $what" "$dir/old.png: cannot write: $reason"
  expect 1 "encode, $what" encode astro.png "$dir/old.png"
  err_has "encode, $what" "$dir/old.png: cannot write: $reason"
  if [[ ${4:-} == extract ]]; then
    expect 1 "extract, $what" extract big.pak -o "$dir"
    err_has "extract, $what" "big.pak: entry BIG.BIN into $dir: the output cannot be written: $reason"
  fi
  [[ $(cat "$dir/old.pak") == older && $(cat "$dir/old.png") == older ]] ||
    fail "$what: an older output was spoilt"
  [[ $(ls "$dir") == "$before" ]] || fail "$what: left $(ls "$dir")"
}

mkdir limited
cp old.pak old.png limited/
(
  ulimit -f 16
  full_disk "past a file-size limit" "File too large" limited extract
  exit "$failures"
) || failures=$((failures + $?))

if [[ $EUID -eq 0 ]] && mkdir small && mount -t tmpfs -o size=256k tmpfs small 2>/dev/null; then
  trap 'umount "$work/small"; rm -rf "$work"' EXIT
  cp old.pak old.png small/
  head -c 1M /dev/zero >small/filler 2>/dev/null  # fills it to the last block
  full_disk "on a full tmpfs" "No space left on device" small extract
else
  echo "not root, or no tmpfs here: a full tmpfs is not tried"
fi

finish "tessel behaves under hostile conditions"
