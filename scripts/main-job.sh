#!/usr/bin/env bash
# The main job: builds the Linux and Windows deliverables (the plug-ins, the
# imaging codec and tessel) and the web page into dist/, then runs tessel on the bundled samples: lists the plug-ins,
# probes every sample, converts the KZX samples to PNG, lists one pack and
# extracts it.
# Output goes to a fresh directory (default: a temporary one).
# Usage: scripts/main-job.sh [OUT_DIR]
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$repo"

out=${1:-$(mktemp -d -t tessel-main-job.XXXXXX)}
mkdir -p "$out"

step() { echo; echo "=== $*"; }

step "dependencies"
"$repo/scripts/install-deps.sh"

step "build linux-x86_64"
build native bromvale pelko winsvc tessel
step "build win32"
build win32 bromvale pelko pelko_wic tessel
step "build web"
build web page
echo "dist/web: serve it with any static server and open it, e.g."
echo "  python3 -m http.server -d ${distRoot#"$repo"/}/web 8000   (then http://localhost:8000/)"

tessel=$distRoot/linux-x86_64/tessel

step "tessel plugins"
"$tessel" plugins

shopt -s nocaseglob
samples=("$repo"/samples/*)
images=("$repo"/samples/*.kzx)
pack=$(ls "$repo"/samples/*.pak | head -n 1)
shopt -u nocaseglob

step "tessel probe samples/*"
"$tessel" probe "${samples[@]}"

step "tessel convert: ${#images[@]} KZX image(s) to PNG in $out/png"
"$tessel" convert -o "$out/png" "${images[@]}"
ls -l "$out/png"

step "tessel list ${pack#"$repo"/}"
"$tessel" list "$pack"
step "tessel extract ${pack#"$repo"/} into $out/extract"
"$tessel" extract -o "$out/extract" "$pack"
ls -lR "$out/extract"

# The same host on Windows, against the real services: the x86-64 build
# under Wine, which starts quickly everywhere (the tests run the 32-bit
# product under 32-bit Wine: scripts/test-wine32.sh).
step "tessel plugins under Wine (x86-64 build)"
build win64 bromvale pelko pelko_wic tessel
source "$buildRoot/win64/wine-environment.sh"
"$wine" "$distRoot/win64/tessel.exe" plugins

# Everything docs/building.md says a build delivers is there.
step "dist/"
missing=0
for file in linux-x86_64/{libbromvale.so,libpelko.so,libwinsvc.so,tessel} \
            win32/{Bromvale.dll,Pelko.dll,PelkoWic.dll,tessel.exe} \
            win64/{Bromvale.dll,Pelko.dll,PelkoWic.dll,tessel.exe} web/index.html; do
  if [[ -f $distRoot/$file ]]; then
    echo "dist/$file"
  else
    echo "main-job: dist/$file is missing" >&2
    missing=1
  fi
done
[[ $missing -eq 0 ]]

echo
echo "main-job: done; outputs in $out"
