#!/usr/bin/env bash
# Installs what the builds and tests need on Debian 12, generates the
# Japanese locale that the double-byte path tests run under (Wine takes its
# ANSI code page from the Unix locale), and installs the page test's npm
# packages. The product is tested under 32-bit Wine (wine32 of the i386
# architecture); where the kernel cannot run 32-bit programs itself, the
# 32-bit stages run in a full-system VM instead (scripts/vm32.sh), whose
# image needs qemu-system-x86 and debootstrap, installed here on such a
# machine. Quick when everything is present.
set -euo pipefail
source "$(dirname "$0")/common.sh"

packages=(
  cmake make pkg-config python3 ccache
  g++ clang libclang-rt-14-dev
  googletest libgtest-dev libbenchmark-dev
  libpng-dev libspng-dev libimagequant-dev libcli11-dev liblz4-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64 wine32:i386 locales
  emscripten node-acorn chromium
  # The desktop: the gdk-pixbuf loader and its tests through GdkPixbuf itself,
  # tessel mount, and a light GTK viewer built on GdkPixbuf photographed
  # under Xvfb (import, of imagemagick).
  libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin python3-gi gir1.2-gdkpixbuf-2.0
  fuse3 libfuse3-dev xvfb xauth gpicview imagemagick
  # The Python package with Debian's Pillow, and its wheel made and
  # installed without the network; the Qt image plug-in for Qt 5 and Qt 6,
  # and a Qt 5 image viewer photographed under Xvfb.
  python3-pil python3-pip python3-setuptools python3-wheel python3-venv
  qtbase5-dev qt6-base-dev qimgv
  # The desktop benchmark: tessel mount against squashfuse on the same bytes.
  squashfuse squashfs-tools
)
# The 32-bit VM, where the kernel cannot run 32-bit programs itself.
kernel_runs_32bit || packages+=(qemu-system-x86 qemu-utils debootstrap)
# Node.js with npm: our machines have both already; a bare Debian gets its own.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
japaneseLocale=ja_JP.UTF-8
webTest=$repo/web/test
webTestStamp=$webTest/node_modules/.installed-package-lock.json

isInstalled() {
  [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true) == "install ok installed" ]]
}

missing=()
for package in "${packages[@]}"; do
  isInstalled "$package" || missing+=("$package")
done

hasJapaneseLocale() {
  locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'
}

webTestInstalled() {
  cmp -s "$webTest/package-lock.json" "$webTestStamp"
}

# Earlier versions of this script had the kernel hand i386 programs to
# qemu-i386 user mode: with that handler, x86-64 Wine starts its 32-bit
# helpers under the emulator, slowly or not at all. Take back a handler of
# ours (by that name, the only one of qemu's).
ourEmulator=/proc/sys/fs/binfmt_misc/qemu-i386
if [[ -f $ourEmulator && $(id -u) -eq 0 ]] &&
  [[ $(find /proc/sys/fs/binfmt_misc -name 'qemu-*' | wc -l) -eq 1 ]]; then
  echo "install-deps: removing the qemu-i386 handler that an earlier version registered"
  echo -1 >"$ourEmulator"
fi

if [[ ${#missing[@]} -eq 0 ]] && hasJapaneseLocale && webTestInstalled; then
  echo "install-deps: everything is installed"
  exit 0
fi

if { [[ ${#missing[@]} -gt 0 ]] || ! hasJapaneseLocale; } && [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: run as root to install: ${missing[*]:-} ${japaneseLocale}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "install-deps: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update
  # Others may be installing at the same time: wait for dpkg's lock.
  apt-get -o DPkg::Lock::Timeout=900 install -y "${missing[@]}"
fi

if ! hasJapaneseLocale; then
  echo "install-deps: generating ${japaneseLocale}"
  if grep -q "^# *${japaneseLocale} UTF-8" /etc/locale.gen; then
    sed -i "s/^# *${japaneseLocale} UTF-8/${japaneseLocale} UTF-8/" /etc/locale.gen
  elif ! grep -q "^${japaneseLocale} UTF-8" /etc/locale.gen; then
    echo "${japaneseLocale} UTF-8" >> /etc/locale.gen
  fi
  locale-gen
  hasJapaneseLocale || { echo "install-deps: ${japaneseLocale} was not generated" >&2; exit 1; }
fi

# puppeteer-core and what it needs, as the lock file pins them. It drives
# Debian's Chromium: no install script runs and no browser is downloaded.
if ! webTestInstalled; then
  echo "install-deps: installing the page test's npm packages"
  (cd "$webTest" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund)
  cp "$webTest/package-lock.json" "$webTestStamp"
fi
