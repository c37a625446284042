#!/usr/bin/env bash
# Builds the 32-bit VM's disk image from Debian's packages alone: a Debian 12
# amd64 system (debootstrap) with Debian's kernel, 32-bit and 64-bit Wine,
# the Japanese locale that the double-byte path tests run under, and the
# run-time libraries of the native build, whose recorder and tessel the
# 32-bit stages compare against. The kernel and its initial RAM disk are
# left beside the disk, for QEMU to boot directly. As root.
# Usage: scripts/vm32/image.sh OUT_DIR
# Writes OUT_DIR/disk.qcow2, OUT_DIR/vmlinuz, OUT_DIR/initrd.img.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1

suite=bookworm
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security
# What the guest needs beyond the minimal base, amd64 unless marked.
packages=(
  linux-image-amd64 initramfs-tools kmod iproute2 procps
  locales python3 cmake
  wine wine64 wine32:i386
  # The native build's programs: recorder, tessel and the plug-ins.
  libstdc++6 libpng16-16 libspng0 libimagequant0 liblz4-1 libfuse3-3
)
diskSize=16G

root=$out/root
mounted=()
cleanup() {
  local point
  for point in "${mounted[@]}"; do umount -l "$point" 2>/dev/null || true; done
}
trap cleanup EXIT
inRoot() { LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive chroot "$root" "$@"; }

mkdir -p "$out"
echo "vm32 image: debootstrap $suite into $root"
debootstrap --arch=amd64 --variant=minbase "$suite" "$root" "$mirror"

mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount -t sysfs sysfs "$root/sys" && mounted+=("$root/sys")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
mount -t devpts devpts "$root/dev/pts" && mounted+=("$root/dev/pts")

cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
SOURCES
# The guest boots from virtio disks only; a small initial RAM disk with
# just what that needs boots faster under emulation.
mkdir -p "$root/etc/initramfs-tools/conf.d"
echo 'MODULES=list' >"$root/etc/initramfs-tools/conf.d/tessel-vm32.conf"
printf '%s\n' virtio_pci virtio_blk ext4 >"$root/etc/initramfs-tools/modules"
inRoot dpkg --add-architecture i386
inRoot apt-get update
inRoot apt-get install -y --no-install-recommends "${packages[@]}"
inRoot apt-get clean

sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' "$root/etc/locale.gen"
inRoot locale-gen

install -m 0755 "$here/guest-init.sh" "$root/usr/local/sbin/tessel-vm32-init"
echo tessel-vm32 >"$root/etc/hostname"
printf '/dev/vda / ext4 rw 0 1\n' >"$root/etc/fstab"

cleanup
mounted=()
cp -L "$root/vmlinuz" "$out/vmlinuz"
cp -L "$root/initrd.img" "$out/initrd.img"
echo "vm32 image: making the disk"
mke2fs -q -t ext4 -L tessel-vm32 -d "$root" "$out/disk.raw" "$diskSize"
qemu-img convert -O qcow2 "$out/disk.raw" "$out/disk.qcow2"
rm -rf "$out/disk.raw" "$root"
echo "vm32 image: done"
