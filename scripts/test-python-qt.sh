#!/usr/bin/env bash
# The Python package and the Qt image plug-ins, with the real components:
# the native build installed into a scratch prefix; the package, as
# installed there and as a wheel installed into a virtual environment, run
# with Debian's Python and Pillow against tessel; the plug-in of each Qt
# found through QT_PLUGIN_PATH by a Qt program on the offscreen platform;
# and a Qt image viewer from Debian under Xvfb, whose screenshot is kept.
# Ends with "python-qt: N passed, M failed" and fails if anything failed.
# Usage: scripts/test-python-qt.sh [BUILD_DIR]   (default: build/native)
set -uo pipefail
source "$(dirname "$0")/common.sh"
build=${1:-$buildRoot/native}
build=$(cd "$build" && pwd)
tessel=$build/tools/tessel/tessel
plugins=$build/plugins
# Debian's Python, whose python3-pil the tests use, whatever python3 is
# first on the PATH.
python=/usr/bin/python3
# No bytecode caches left in the tree, whose modules the tests import.
export PYTHONDONTWRITEBYTECODE=1
# What this run leaves to look at: the viewer's screenshot.
output=$buildRoot/python-qt-test
rm -rf "$output"
mkdir -p "$output"
work=$(mktemp -d -t tessel-python-qt.XXXXXX)
trap 'rm -rf "$work"' EXIT

source "$repo/tests/support/checks.sh"
# cases NAME COMMAND...: a program that prints "ok: ..." and "FAIL: ..." lines.
cases() {
  local name=$1
  shift
  "$@" >"$work/cases.out" 2>&1
  local status=$?
  cat "$work/cases.out"
  passed=$((passed + $(grep -c '^ok: ' "$work/cases.out")))
  failed=$((failed + $(grep -c '^FAIL: ' "$work/cases.out")))
  grep -q '^FAIL: ' "$work/cases.out" || [[ $status -eq 0 ]] ||
    fail "$name ended with $status: $(grep -v '^ok: ' "$work/cases.out" | tail -n 5)"
  grep -qE '^(ok|FAIL): ' "$work/cases.out" || fail "$name ran no case"
}
finish() {
  echo "python-qt: $passed passed, $failed failed"
  [[ $failed -eq 0 ]]
  exit
}

for written in python-environment.sh qt-environment.sh; do
  source "$build/$written" 2>/dev/null || {
    fail "the native build has no $written (python3 or Qt not found when it was configured?)"
    finish
  }
done

# --- installing
prefix=$work/prefix
check "cmake --install" cmake --install "$build" --prefix "$prefix"
package=$prefix/$pythonInstallDir
check "installed the package kzxpak" test -f "$package/kzxpak/pillow.py"
for major in $qtMajors; do
  check "installed the Qt $major plug-in" test -f "$prefix/$(eval echo "\$qt${major}PluginInstallDir")/libkzx.so"
done

# --- the pictures: the samples as they are, and the corpus as a user makes
# KZX files of it, each with tessel convert's PNG.
pictures=$work/pictures
make_test_pictures "$pictures"
damaged=$work/damaged
PYTHONPATH=$package "$python" "$repo/tests/python/damaged_pictures.py" \
  "$repo/samples/checker.kzx" "$repo/samples/palette.kzx" "$damaged"

# Two entries of one name, and names that extract refuses to write; made by
# the tessel tests' own pack maker, in a subshell of its own scratch folder.
crafted=$work/crafted.pak
(
  source "$repo/tests/tessel/harness.sh" "$tessel" "$plugins"
  craft_pack "$crafted" A.TXT=first B.TXT=bee A.TXT=second 'NUL.TXT=device' '..=dots'
)

# --- Python: the package as installed, on the library installed with it
check "the installed package loads the library installed with it" \
  env PYTHONPATH="$package" "$python" -c 'import sys, os, kzxpak._library as l
sys.exit(0 if os.path.realpath(l.core._name).startswith(os.path.realpath(sys.argv[1])) else l.core._name)' "$prefix"
mkdir -p "$work/python"
cases "kzxpak_test.py" env PYTHONPATH="$package:$repo/tests/python" \
  "$python" "$repo/tests/python/kzxpak_test.py" "$tessel" "$plugins" "$pictures" "$work/python" \
  "$crafted" "$repo"/samples/*.PAK

# --- the wheel, made from the tree without the network and installed into
# a virtual environment that sees Debian's Pillow but not the prefix
check "the wheel is made (cmake --build --target python-wheel)" \
  cmake --build "$build" --target python-wheel
wheel=$(ls "$build"/python-wheel/kzxpak-*.whl 2>/dev/null | head -n 1)
check "the wheel carries the library" bash -c '"$1" -m zipfile -l "$2" | grep -q "kzxpak/libkzxpak.so.0"' _ "$python" "$wheel"
check "pip installs the wheel into a virtual environment" bash -c \
  '"$1" -m venv --system-site-packages "$2" && "$2/bin/python" -m pip install --quiet --no-index --no-deps "$3"' \
  _ "$python" "$work/venv" "$wheel"
check "the wheel's package opens a KZX picture through Pillow, on its own library" \
  bash -c 'cd / && "$1/bin/python" -c "import sys, kzxpak, kzxpak.pillow, kzxpak._library as l
from PIL import Image
assert l.core._name.startswith(sys.prefix), l.core._name
assert Image.open(sys.argv[1]).convert(\"RGB\").tobytes() == Image.open(sys.argv[2]).convert(\"RGB\").tobytes()
" "$2" "$3"' _ "$work/venv" "$pictures/rocket.kzx" "$pictures/rocket.png"

# --- Qt: each Qt's plug-in, from the prefix, through QImageReader
for major in $qtMajors; do
  pluginDir=$prefix/$(eval echo "\$qt${major}PluginInstallDir")
  cases "Qt $major" env QT_PLUGIN_PATH="${pluginDir%/imageformats}" QT_QPA_PLATFORM=offscreen \
    XDG_RUNTIME_DIR="$work" "$build/qt-test/qt${major}_read_test" "$pictures" "$damaged"
done

# --- a Qt image viewer from Debian (Qt 5) opens a KZX under Xvfb; its
# window, photographed, shows the plug-in's pixels at 1:1.
if [[ " $qtMajors " == *" 5 "* ]]; then
  pluginDir=$prefix/$qt5PluginInstallDir
  check "qimgv shows chelsea.kzx (screenshot in build/python-qt-test)" \
    env QT_PLUGIN_PATH="${pluginDir%/imageformats}" HOME="$work/home" XDG_RUNTIME_DIR="$work" \
    xvfb-run -a -s "-screen 0 1024x768x24" bash "$repo/tests/desktop/viewer_shows.sh" qimgv "$python" \
    "$pictures/chelsea.kzx" "$pictures/chelsea.png" "$output/qimgv-chelsea.png"
else
  fail "qimgv: the Qt 5 plug-in was not built"
fi

finish
