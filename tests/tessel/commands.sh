#!/usr/bin/env bash
# tessel's commands as a user runs them: exit codes, what they print and the
# files they leave, on the samples and on packs made here.
# Usage: commands.sh TESSEL PLUGIN_DIR SAMPLES_DIR CORPUS_DIR
set -uo pipefail
samples=$3
source "$(dirname "$0")/harness.sh"

shopt -s nullglob
pictures=("$samples"/*.kzx)
packs=("$samples"/*.PAK)
shopt -u nullglob
if [[ ${#pictures[@]} -lt 2 || ${#packs[@]} -lt 2 ]]; then
  echo "FAIL: no samples in $samples" >&2
  exit 1
fi
# A picture that both encodings hold (index 255 unused), 10 pixels wide so
# that its bitmap rows need padding.
picture=$samples/palette.kzx
# One that uses all 256 indices.
full=$samples/astro.kzx

# --- plug-ins and recognition
expect 0 "plugins" plugins
for text in libbromvale.so libpelko.so "Bromvale - Tessel extract library ver0.01" \
  "KZX to DIB filter ver0.01" 00AM 00IN "*.PAK" "*.kzx"; do
  out_has "plugins" "$text"
done
expect 0 "version" --version
grep -qE '^tessel [0-9]+\.[0-9]+\.[0-9]+$' out || fail "version: $(head -c 500 out)"
out_has "version" "libbromvale.so: Bromvale - Tessel extract library ver0.01 (00AM, *.PAK, PAK)"
out_has "version" "libpelko.so: KZX to DIB filter ver0.01 (00IN, *.kzx, KZX)"
expect 2 "no command"
err_has "no command" "a command is required"
mkdir empty
expect 0 "version without plug-ins" --plugins empty --version
err_has "version without plug-ins" "no plug-ins in empty"
expect 1 "no plug-ins" --plugins empty plugins
err_has "no plug-ins" "no plug-ins in empty"
expect 1 "missing plug-in directory" --plugins missing plugins
err_has "missing plug-in directory" "cannot read the plug-in directory"

expect 1 "probe with an unreadable file" \
  probe "${pictures[@]}" "${packs[@]}" "$samples/README.md" nothing.kzx
for f in "${pictures[@]}"; do out_has "probe" "$f: libpelko.so (KZX)"; done
for f in "${packs[@]}"; do out_has "probe" "$f: libbromvale.so (PAK)"; done
out_has "probe" "$samples/README.md: not recognised"
err_has "probe" "nothing.kzx: cannot open"
expect 0 "probe" probe "$samples/README.md"

# --- pictures
expect 0 "info" info "$picture"
size='s/.*: \([0-9]*\) x \([0-9]*\) pixels, 8 bits per pixel (libpelko.so), .*, complete$/\1 \2/p'
read -r width height < <(sed -n "$size" out)
[[ -n ${width:-} ]] || fail "info: no size in $(cat out)"
expect 1 "info of a pack" info "${packs[0]}"
err_has "info of a pack" "not a picture that any image plug-in recognises"

expect 0 "convert to PNG" convert "$picture" one.png
expect 0 "convert to BMP" convert "$picture" one.BMP
# A BMP file is the file header and the plug-in's two blocks: the header and
# 256 colours, then rows padded to 4 bytes.
stride=$(((width + 3) / 4 * 4))
[[ $(wc -c <one.BMP) -eq $((14 + 40 + 1024 + stride * height)) ]] ||
  fail "convert to BMP: $(wc -c <one.BMP) bytes"
expect 0 "PNG and BMP agree" compare one.png one.BMP
out_has "PNG and BMP agree" "same indices and colours"

expect 0 "convert several" convert -o all --jobs 2 "${pictures[@]}"
for f in "${pictures[@]}"; do
  stem=$(basename "$f" .kzx)
  [[ -s all/$stem.png ]] || fail "convert several: no all/$stem.png"
done
expect 0 "convert several to BMP" convert -o bmps --format bmp "${pictures[0]}"
[[ -s bmps/$(basename "${pictures[0]}" .kzx).bmp ]] || fail "convert several to BMP: no output"
mkdir -p twin
cp "$picture" twin/
expect 1 "convert two inputs to one name" convert -o clash "$picture" "twin/$(basename "$picture")"
err_has "convert two inputs to one name" "would both become"
expect 1 "convert to an unknown format" convert "$picture" one.txt
err_has "convert to an unknown format" "cannot tell the output format"
expect 2 "convert with a bad format" convert --format gif "$picture" one.gif

# A picture cut short: the plug-in's verdict reaches the user, no output is left.
head -c "$(($(wc -c <"$picture") / 2))" "$picture" >short.kzx
expect 1 "convert a cut picture" convert short.kzx short.png
err_has "convert a cut picture" "short.kzx: the picture ends inside its palette (KZXPAK_KZX_PALETTE_CUT)"
[[ ! -e short.png ]] || fail "convert a cut picture: short.png was written"
ls ./*.tmp >/dev/null 2>&1 && fail "convert a cut picture: temporary files left"

# --- encoding, from PNG and from BMP, in both encodings
for encoding in bitstream chunked auto; do
  expect 0 "encode $encoding" encode one.png "again-$encoding.kzx" --encoding $encoding
  [[ $encoding == auto ]] || out_has "encode $encoding" "${encoding/bitstream/bit-stream} encoding"
  expect 0 "convert $encoding" convert "again-$encoding.kzx" "again-$encoding.png"
  expect 0 "encode $encoding keeps the picture" compare --colours-only one.png "again-$encoding.png"
done
expect 0 "convert a picture of 256 colours" convert "$full" full.png
expect 1 "encode 256 colours chunked" encode full.png full.kzx --encoding chunked
err_has "encode 256 colours chunked" "full.png: cannot encode: chunked: "
expect 0 "encode 256 colours" encode full.png full.kzx
out_has "encode 256 colours" "bit-stream encoding"
expect 0 "encode from BMP" encode one.BMP from-bmp.kzx --encoding bitstream
expect 0 "convert from BMP" convert from-bmp.kzx from-bmp.png
expect 0 "encode from BMP keeps the picture" compare one.png from-bmp.png
expect 0 "encode a cropped part" encode one.png part.kzx --crop 2x1+1+0
out_has "encode a cropped part" "part.kzx: 2 x 1 pixels"
expect 1 "encode a crop outside" encode one.png part.kzx --crop "2x1+$width+0"
err_has "encode a crop outside" "does not lie inside"
expect 2 "encode a malformed crop" encode one.png part.kzx --crop 2x1
expect 1 "encode a non-picture" encode "$samples/README.md" x.kzx
err_has "encode a non-picture" "not a PNG or BMP file"
[[ ! -e x.kzx ]] || fail "encode a non-picture: x.kzx was written"

# --- packs of both layouts, made here from known files
printf 'first entry\n' >ONE.TXT
head -c 3000 /dev/urandom >TWO.BIN  # more than two 1024-byte copy steps
printf 'third\n' >three.dat
for layout in 1 2; do
  expect 0 "pack layout $layout" pack "mine$layout.pak" ONE.TXT TWO.BIN three.dat --layout $layout
  expect 0 "probe pack layout $layout" probe "mine$layout.pak"
  out_has "probe pack layout $layout" "libbromvale.so (PAK)"
  expect 0 "list layout $layout" list "mine$layout.pak"
  out_has "list layout $layout" "NAME"
  out_has "list layout $layout" "QUIRNE$layout"
  [[ $(sed -n '2,$p' out | awk '{print $1}' | tr '\n' ' ') == "ONE.TXT TWO.BIN three.dat " ]] ||
    fail "list layout $layout: $(cat out)"
  grep -q '^TWO.BIN  *3000  ' out || fail "list layout $layout: size of TWO.BIN: $(cat out)"
  expect 0 "list layout $layout as JSON" list --json "mine$layout.pak"
  out_has "list layout $layout as JSON" "{\"name\": \"TWO.BIN\", \"size\": 3000, \"position\": "
  [[ $(grep -c '^{.*}$' out) -eq 3 ]] || fail "list layout $layout as JSON: $(cat out)"

  # Into a directory three levels below one that exists: the plug-in makes them.
  expect 0 "extract layout $layout" extract "mine$layout.pak" -o "x$layout/a/b"
  for name in ONE.TXT TWO.BIN three.dat; do
    same_file "extract layout $layout" "$name" "x$layout/a/b/$name"
  done
  expect 0 "cat layout $layout" cat "mine$layout.pak" TWO.BIN
  same_file "cat layout $layout" TWO.BIN out
done
expect 0 "default layout is 2" pack mine.pak ONE.TXT TWO.BIN three.dat
same_file "default layout is 2" mine.pak mine2.pak

expect 0 "extract by name" extract mine2.pak two.bin -i -o named
same_file "extract by name" TWO.BIN named/TWO.BIN
[[ $(ls named) == TWO.BIN ]] || fail "extract by name: $(ls named)"
expect 1 "extract a missing name" extract mine2.pak two.bin NONE.TXT -o missing
err_has "extract a missing name" "no entry named two.bin"
err_has "extract a missing name" "no entry named NONE.TXT"
expect 1 "cat a missing name" cat mine2.pak NONE.TXT
err_has "cat a missing name" "no entry named NONE.TXT"
expect 0 "cat ignoring case" cat mine1.pak one.txt --ignore-case
same_file "cat ignoring case" ONE.TXT out

cp TWO.BIN toolongname.bin
expect 1 "pack a name beyond 8.3" pack bad.pak ONE.TXT toolongname.bin
err_has "pack a name beyond 8.3" "toolongname.bin"
[[ ! -e bad.pak ]] || fail "pack a name beyond 8.3: bad.pak was written"
expect 1 "list a non-pack" list "$picture"
err_has "list a non-pack" "not a pack that any archive plug-in recognises"

for f in "${packs[@]}"; do
  expect 0 "list $(basename "$f")" list "$f"
  expect 0 "extract $(basename "$f")" extract "$f" -o "samples-$(basename "$f")"
  while read -r name _; do
    same_file "extract $(basename "$f")" "$samples/$name" "samples-$(basename "$f")/$name"
  done < <("$tessel" --plugins "$plugins" list "$f" | sed -n '2,$p')
done

# --- crafted layout-2 packs whose entry name climbs out of the directory or
# names no file. The plug-in must refuse it; tessel names the entry, the
# plug-in's verdict and the rule the name breaks.
for refused in '..\EVIL|a backslash, a slash or a colon' '../EVIL|a backslash, a slash or a colon' \
  'C:EVIL|a backslash, a slash or a colon' '...|dots and spaces alone' 'CON|a device name' \
  'nul.txt|a device name'; do
  name=${refused%%|*} rule=${refused#*|}
  rm -rf crafted
  mkdir -p crafted/inner
  craft_pack crafted.pak "$name=EVIL DATA 123456"
  expect 1 "extract $name" extract crafted.pak -o crafted/inner
  err_has "extract $name" "entry $name into crafted/inner: the entry's name $name is refused: "
  grep -q "the entry's name .* is refused: .*$rule" err || fail "extract $name: no rule in $(cat err)"
  [[ -z $(ls -A crafted/inner) ]] || fail "extract $name wrote $(ls -A crafted/inner)"
  escaped=$(find "$work" -name '*EVIL*' ! -name crafted.pak)
  [[ -z $escaped ]] || fail "extract $name wrote $escaped"
done

# --- entries of one name in one pack: the later ones are kept under a spare
# name, with a warning that names both; nothing written in the run is lost.
craft_pack twice.pak A.TXT=first B.TXT=bee A.TXT=second 'A~2.TXT=tilde' A.TXT=third
expect 0 "extract entries of one name" extract twice.pak -o twice
for kept in A.TXT=first B.TXT=bee 'A~2.TXT=tilde' 'A~3.TXT=second' 'A~4.TXT=third'; do
  [[ $(cat "twice/${kept%%=*}" 2>/dev/null) == "${kept#*=}" ]] ||
    fail "extract entries of one name: twice/${kept%%=*} is not '${kept#*=}'"
done
err_has "extract entries of one name" \
  "tessel: warning: entries A.TXT (position 4) and A.TXT (position 20) would be one file; the later is written as A~3.TXT"
# By name, as GetFileInfo finds one: the first in the catalogue.
expect 0 "extract one of entries of one name" extract twice.pak a.txt A.TXT -i -o twice-named
[[ $(ls twice-named) == A.TXT && $(cat twice-named/A.TXT) == first ]] ||
  fail "extract one of entries of one name: $(ls twice-named)"
expect 0 "cat one of entries of one name" cat twice.pak A.TXT
[[ $(cat out) == first ]] || fail "cat one of entries of one name: $(cat out)"

# --- paths as the user gives them name exactly those files: on Linux a
# backslash and a colon are characters of a name, not a separator and a drive.
cp "$picture" 'we\ird.kzx'
cp mine2.pak 'we\ird.pak'
cp mine2.pak 'C:x.pak'
for pack in 'we\ird.pak' 'C:x.pak'; do
  expect 0 "list $pack" list "$pack"
  out_has "list $pack" "TWO.BIN"
  expect 0 "cat from $pack" cat "$pack" TWO.BIN
  same_file "cat from $pack" TWO.BIN out
done
expect 0 "info of we\\ird.kzx" info 'we\ird.kzx'
out_has "info of we\\ird.kzx" 'we\ird.kzx: '
expect 0 "extract into bs\\dir" extract 'C:x.pak' -o 'bs\dir:x/in'
same_file "extract into bs\\dir" TWO.BIN 'bs\dir:x/in/TWO.BIN'
[[ ! -e bs ]] || fail "extract into bs\\dir wrote into bs/"

# --- standard output: - for convert's output; encode and pack write files.
expect 0 "convert to standard output" convert "$picture" -
cp out stdout.png
expect 0 "convert to a file" convert "$picture" file.png
same_file "convert to standard output" stdout.png file.png
expect 0 "convert to standard output as BMP" convert --format bmp "$picture" -
same_file "convert to standard output as BMP" one.BMP out
for command in "encode one.png -" "pack - ONE.TXT"; do
  # shellcheck disable=SC2086  # the command's words
  expect 2 "$command" $command
  err_has "$command" "writes a file, not standard output"
  [[ ! -e ./- ]] || fail "$command wrote a file named -"
done

finish "all commands behave"
