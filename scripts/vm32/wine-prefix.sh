#!/usr/bin/env bash
# Run in the 32-bit VM once, when its image is built: a new 32-bit Wine
# prefix, kept in the image, which the 32-bit stages copy instead of making
# their own (seed_wine_prefix in scripts/common.sh).
# Usage: wine-prefix.sh PREFIX
set -uo pipefail
prefix=$1
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= LANG=C LC_ALL=C
rm -rf "$prefix"
mkdir -p "$prefix"
# On a slow machine wineboot can end with a failure of its own after it has
# made the prefix; the prefix is what counts.
timeout 1800 /usr/lib/wine/wine wineboot --init </dev/null >/dev/null 2>&1
echo "wine-prefix: wineboot ended with exit $?"
timeout 600 /usr/lib/wine/wineserver -w
[[ -f $prefix/system.reg ]] || { echo "wine-prefix: no prefix was made"; exit 1; }
echo "wine-prefix: $prefix is ready"
