#!/usr/bin/env bash
# The KZX imaging codec under Wine, as Windows programs meet it: in a new
# prefix inside the build tree, regsvr32 registers dist/<build>/PelkoWic.dll;
# a WIC client (tests/wic) decodes every sample and the test corpus (made
# into KZX files in both encodings by the native tessel) through
# CreateDecoderFromFilename and a converter to 32bppBGRA, and the pixels are
# compared with the native decoder's (tessel convert); damaged and foreign
# files must fail, with the result the codec gives for each; the decoder's
# and frame's contract is checked on one sample; then regsvr32 /u, after
# which the registry must hold nothing of ours and everything it held
# before, including a value of someone else's in the extension's key. Then,
# in the same prefix, the same over values of other programs in the keys
# the codec shares, which registering must not write over, and over a
# registration that kept no record of what it wrote.
#
# Usage: scripts/test-wic.sh [win64|win32]   (default win64)
# Build first: source scripts/common.sh && build native && build win64 (or win32).
# Ends with "WIC codec tests (BUILD): N passed, M failed".
set -uo pipefail
source "$(dirname "$0")/common.sh"

name=${1:-win64}
case $name in
  win64) wine=/usr/lib/wine/wine64 wineArch=win64 ;;
  win32) wine=/usr/lib/wine/wine wineArch=win32 ;;
  *) echo "test-wic: unknown build $name (win64 or win32)" >&2; exit 2 ;;
esac
build=$buildRoot/$name
codec=$distRoot/$name/PelkoWic.dll
client=$build/tests/wic/wic_client.exe
tessel=$distRoot/linux-x86_64/tessel
checks=$repo/tests/wic/wic_checks.py
summary="WIC codec tests ($name)"

passed=0 failed=0
# result STATUS WHAT: counts one check.
result() {
  if [[ $1 -eq 0 ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "test-wic: FAILED: $2"
  fi
}
finish() {
  echo "$summary: $passed passed, $failed failed"
  [[ $failed -eq 0 ]]
  exit
}

for needed in "$codec" "$client" "$tessel"; do
  if [[ ! -f $needed ]]; then
    echo "test-wic: $needed is missing (build native and $name first)"
    result 1 "missing $needed"
    finish
  fi
done

# 32-bit Wine fails to start under some UTF-8 locales; the test needs none.
[[ $name == win32 ]] && export LANG=C LC_ALL=C

windowsPath() { echo "Z:${1//\//\\}"; }

work=$build/wic-test
# A new prefix of its own: what a fresh Windows holds before the codec.
export WINEPREFIX=$work/prefix WINEARCH=$wineArch WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
wineserver=${wine%/*}/wineserver
run() { "$wine" "$@" </dev/null; }

# The inputs and what the native decoder makes of them: every sample and
# corpus picture, natively converted, and damaged and foreign files that the
# native decoder must refuse. Native work, so done here even where the
# Windows half runs in the 32-bit VM, which gets them with the build tree.
make_inputs() {
  rm -rf "$work"
  mkdir -p "$work/input" "$work/native" "$work/wic" "$work/damaged"
  echo "test-wic: the pictures"
  cp "$repo"/samples/*.kzx "$work/input/"
  # Every corpus picture in both encodings; the chunked encoding cannot store
  # every picture, which tessel encode says, and the picture is left out.
  while IFS= read -r png; do
    base=$(basename "$png" .png)
    for encoding in bitstream chunked; do
      "$tessel" encode --encoding "$encoding" "$png" "$work/input/corpus_${base}_$encoding.kzx" \
        >/dev/null 2>"$work/encode.log" || echo "test-wic: left out: $base ($encoding): $(head -n 1 "$work/encode.log")"
    done
  done < <(find "$repo/tests/data/corpus" -name '*.png' 2>/dev/null | sort)
  python3 "$checks" short-palette "$repo/samples/palette.kzx" "$work/input/short_palette.kzx"
  result $? "making a picture with indices beyond its palette"
  "$tessel" convert --format bmp -o "$work/native" "$work"/input/*.kzx >/dev/null
  result $? "tessel convert of the pictures"
  mapfile -t damaged < <(python3 "$checks" damaged "$repo/samples/palette.kzx" \
    "$repo/samples/checker.kzx" "$repo/tests/data/corpus/small/palette_color.png" "$work/damaged")
  for item in "${damaged[@]}"; do
    file=${item%=*}
    # The native decoder refuses each of them too.
    ! "$tessel" convert --format bmp "$file" "$work/damaged/$(basename "$file").bmp" >/dev/null 2>&1
    result $? "tessel convert refuses $(basename "$file")"
  done
  [[ ${#damaged[@]} -gt 0 ]]
  result $? "making the damaged files"
  printf '%s\n' "${damaged[@]}" >"$work/damaged.list"
  echo "$passed $failed" >"$work/native-counts"
}

if [[ ${2:-} == --inputs-made ]]; then
  read -r passed failed <"$work/native-counts"
  mapfile -t damaged <"$work/damaged.list"
else
  make_inputs
  # As scripts/test-wine32.sh: where this machine's kernel cannot run
  # 32-bit programs, the 32-bit half runs in the 32-bit VM.
  if [[ $name == win32 ]] && ! kernel_runs_32bit; then
    echo "test-wic: this kernel does not run 32-bit programs; the Windows half runs in the 32-bit VM"
    exec "$repo/scripts/vm32.sh" run scripts/test-wic.sh win32 --inputs-made
  fi
fi
names=()
for kzx in "$work"/input/*.kzx; do names+=("$(basename "$kzx" .kzx)"); done

start=$(now)
if [[ $name == win32 ]] && seed_wine_prefix "$WINEPREFIX"; then
  echo "test-wic: the Wine prefix $WINEPREFIX copied from the VM's new one"
else
  echo "test-wic: creating the Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  run wineboot --init >/dev/null 2>&1
  "$wineserver" -w
fi
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  result 1 "creating the prefix"
  finish
fi
echo "test-wic: prefix ready in $(($(now) - start)) s"

# Someone else's value in the extension's key, which must outlive us.
run reg add 'HKLM\Software\Classes\.kzx' /ve /d Viewer.kzx /f >/dev/null 2>&1
"$wineserver" -w
cp "$WINEPREFIX/system.reg" "$work/before.reg"

run regsvr32 /s "$(windowsPath "$codec")"
result $? "regsvr32 $codec"
"$wineserver" -w
cp "$WINEPREFIX/system.reg" "$work/registered.reg"
decoder='{7641C11E-0B5F-4232-AA8E-DABA6870C1FE}'
python3 "$checks" written "$work/registered.reg" \
  "Software\\\\Classes\\\\CLSID\\\\$decoder\\\\InprocServer32" \
  "Software\\\\Classes\\\\CLSID\\\\$decoder\\\\Patterns\\\\0" \
  "Software\\\\Classes\\\\CLSID\\\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\\\Instance\\\\$decoder" \
  "Software\\\\Classes\\\\.kzx\\\\ShellEx\\\\{e357fccd-a995-4576-b01f-234630154e96}"
result $? "the registration's keys"

echo "test-wic: decoding ${#names[@]} pictures through WIC"
inputs=()
for n in "${names[@]}"; do inputs+=("$(windowsPath "$work/input/$n.kzx")"); done
run "$client" decode "$(windowsPath "$work/wic")" "${inputs[@]}" | tr -d '\r'
result "${PIPESTATUS[0]}" "decoding through WIC"
python3 "$checks" compare "$work/native" "$work/wic" "${names[@]}"
result $? "WIC's pixels against the native decoder's"

echo "test-wic: damaged and foreign files"
cases=()
for item in "${damaged[@]}"; do cases+=("$(windowsPath "${item%=*}")=${item##*=}"); done
run "$client" damaged "${cases[@]}" | tr -d '\r'
result "${PIPESTATUS[0]}" "damaged files"

echo "test-wic: the decoder's and the frame's contract"
run "$client" frame "$(windowsPath "$repo/samples/chelsea.kzx")" | tr -d '\r'
result "${PIPESTATUS[0]}" "the frame's contract"

run regsvr32 /u /s "$(windowsPath "$codec")"
result $? "regsvr32 /u $codec"
"$wineserver" -w
cp "$WINEPREFIX/system.reg" "$work/after.reg"
ours=(7641c11e-0b5f-4232-aa8e-daba6870c1fe 782794be-f2aa-4c0b-8fb8-26051716437a
  d1760005-e313-4a9a-adc0-ddc02072e245 kzx)
python3 "$checks" restored "$work/before.reg" "$work/after.reg" "${ours[@]}"
result $? "unregistering"

echo "test-wic: values of others in the keys the codec shares"
# Another program's MIME type for the extension and its thumbnail handler,
# and a key someone created and left empty, before registering (twice):
# registering writes none of them over, and unregistering takes nothing of
# theirs. Between the two, someone else changes a value the codec wrote,
# which is theirs from then on and stays, with the key the codec created
# for it.
classes='HKEY_LOCAL_MACHINE\Software\Classes'
thumbnails='ShellEx\{e357fccd-a995-4576-b01f-234630154e96}'
previews='ShellEx\{8895b1c6-b41f-4c1c-a562-0d564250836f}'
theirThumbnails='{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}'
theirPreviews='{1e2d3c4b-5a69-7887-96a5-b4c3d2e1f00f}'
# regedit, as reg add gives every key it makes an empty default value.
cat >"$work/theirs.reg" <<EOF
REGEDIT4

[$classes\\.kzx]
"Content Type"="image/x-theirs"

[$classes\\.kzx\\ShellEx]

[$classes\\SystemFileAssociations\\.kzx\\$thumbnails]
@="$theirThumbnails"
EOF
run regedit /s "$(windowsPath "$work/theirs.reg")"
result $? "regedit of the values of others"
"$wineserver" -w
cp "$WINEPREFIX/system.reg" "$work/before-shared.reg"
for time in first second; do
  run regsvr32 /s "$(windowsPath "$codec")"
  result $? "regsvr32 $codec, the $time time, over values of others"
done
"$wineserver" -w
cp "$WINEPREFIX/system.reg" "$work/registered-shared.reg"
wineKey() { local key=${1//\\/\\\\}; echo "${key#HKEY_LOCAL_MACHINE\\\\}"; }
python3 "$checks" holding "$work/registered-shared.reg" \
  "$(wineKey "$classes\\.kzx")" '"Content Type"="image/x-theirs"' \
  "$(wineKey "$classes\\.kzx")" '"PerceivedType"="image"' \
  "$(wineKey "$classes\\SystemFileAssociations\\.kzx\\$thumbnails")" "@=\"$theirThumbnails\"" \
  "$(wineKey "$classes\\SystemFileAssociations\\.kzx\\$previews")" \
  '@="{FFE2A43C-56B9-4bf5-9A79-CC6D4285608A}"'
result $? "registering keeps the values of others and adds its own"
run reg add "$classes\\SystemFileAssociations\\.kzx\\$previews" /ve /d "$theirPreviews" /f \
  >/dev/null 2>&1
run regsvr32 /u /s "$(windowsPath "$codec")"
result $? "regsvr32 /u $codec after registering twice"
"$wineserver" -w
cp "$WINEPREFIX/system.reg" "$work/after-shared.reg"
python3 "$checks" holding "$work/after-shared.reg" \
  "$(wineKey "$classes\\SystemFileAssociations\\.kzx\\$previews")" "@=\"$theirPreviews\""
result $? "unregistering keeps a value someone changed since"
# Without that value, nothing is left of ours and all of theirs is there.
run reg delete "$classes\\SystemFileAssociations\\.kzx\\$previews" /f >/dev/null 2>&1
"$wineserver" -w
cp "$WINEPREFIX/system.reg" "$work/after-shared-cleared.reg"
python3 "$checks" restored "$work/before-shared.reg" "$work/after-shared-cleared.reg" "${ours[@]}"
result $? "unregistering over values of others"

echo "test-wic: over a registration that kept no records"
# Versions of the codec before this one kept no record of what they wrote;
# one that registers over such a registration, or unregisters it, still
# takes back all of it. Removing the record after registering makes one.
# An empty key on the codec's paths cannot be told from one that such a
# registration created, and goes as it always went: the one made above goes
# first.
run reg delete "$classes\\.kzx\\ShellEx" /f >/dev/null 2>&1
"$wineserver" -w
cp "$WINEPREFIX/system.reg" "$work/before-unrecorded.reg"
for next in "registering again" "unregistering at once"; do
  run regsvr32 /s "$(windowsPath "$codec")"
  run reg delete "HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\$decoder\\SharedEntries" /f \
    >/dev/null 2>&1
  result $? "removing the record of a registration"
  [[ $next == "registering again" ]] && run regsvr32 /s "$(windowsPath "$codec")"
  run regsvr32 /u /s "$(windowsPath "$codec")"
  "$wineserver" -w
  cp "$WINEPREFIX/system.reg" "$work/after-unrecorded.reg"
  python3 "$checks" restored "$work/before-unrecorded.reg" "$work/after-unrecorded.reg" "${ours[@]}"
  result $? "unregistering after $next over a registration that kept no records"
done
"$wineserver" -k 2>/dev/null
finish
