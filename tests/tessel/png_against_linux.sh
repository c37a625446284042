#!/usr/bin/env bash
# tessel.exe's PNG files (the Windows Imaging Component, under Wine) against
# the Linux build's (libpng): the same pixels and the same palette from
# convert, the same KZX files from encode, and a clear refusal where only the
# Linux build can reduce colours.
# Usage: png_against_linux.sh LINUX_TESSEL SAMPLES_DIR CORPUS_DIR PLUGIN_DIR \
#          RUNNER... TESSEL_EXE
# RUNNER... is how Windows programs start here (Wine with its prefix). Exits
# 77 (skipped) when the Linux build is not there yet.
set -uo pipefail
linux=$1 samples=$2 corpus=$3 windowsPlugins=$4
shift 4
windows=("$@")
if [[ ! -x $linux ]]; then
  echo "no Linux tessel at $linux; build it first"
  exit 77
fi
# The scratch directory and the failure count; the Linux build runs with
# the plug-ins beside it.
source "$(dirname "$0")/harness.sh" "$linux" "$(dirname "$linux")"
windowsPath() { echo "Z:${1//\//\\}"; }
on_windows() { "${windows[@]}" --plugins "$(windowsPath "$windowsPlugins")" "$@" 2>&1 | tr -d '\r'; }

# The PLTE chunk of a PNG file, in hex.
palette_of() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = 8
while at + 8 <= len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind == b"PLTE":
        print(data[at + 8:at + 8 + length].hex())
    at += 12 + length
EOF
}

# --- convert: every sample, both builds
mkdir linux windows
"$tessel" --plugins "$plugins" convert -o linux "$samples"/*.kzx >/dev/null ||
  fail "Linux convert"
kzx=()
for f in "$samples"/*.kzx; do kzx+=("$(windowsPath "$f")"); done
on_windows convert -o "$(windowsPath "$work/windows")" "${kzx[@]}" >/dev/null ||
  fail "Windows convert"
for f in linux/*.png; do
  name=$(basename "$f")
  [[ -s windows/$name ]] || { fail "convert: no windows/$name"; continue; }
  "$linux" compare "$f" "windows/$name" >/dev/null || fail "convert: $name differs in its pixels"
  [[ $(palette_of "$f") == "$(palette_of "windows/$name")" && -n $(palette_of "$f") ]] ||
    fail "convert: $name differs in its palette"
done

# --- encode from PNG: palette pictures of 1 to 256 colours, with
# transparency, grey of 1 and 8 bits; the same KZX files as on Linux.
for picture in small/palette_color.png small/foo3x5x4indexed.png small/checker_bilevel.png \
  photo/camera.png art/bricks_menu.png; do
  name=$(basename "$picture" .png)
  "$linux" encode "$corpus/$picture" "$name-linux.kzx" >/dev/null 2>&1 || fail "Linux encode $name"
  output=$(on_windows encode "$(windowsPath "$corpus/$picture")" "$name-windows.kzx") ||
    fail "Windows encode $name: $output"
  cmp -s "$name-linux.kzx" "$name-windows.kzx" || fail "encode $name: the KZX files differ"
done

# A picture of more colours than a palette holds: reduced on Linux only.
output=$(on_windows encode "$(windowsPath "$corpus/photo/astronaut.png")" astronaut.kzx)
status=$?
[[ $status -eq 1 ]] || fail "encode of many colours: exit $status"
[[ $output == *"has more than 256 colours, and this build cannot reduce colours"* ]] ||
  fail "encode of many colours: $output"
[[ ! -e astronaut.kzx ]] || fail "encode of many colours: astronaut.kzx was written"

finish "PNG under Windows: same pixels, palettes and KZX files as on Linux"
