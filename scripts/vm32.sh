#!/usr/bin/env bash
# The 32-bit VM: where this machine's kernel cannot run 32-bit programs, the
# 32-bit stages run inside a Debian 12 amd64 guest under
# qemu-system-x86_64, whose own kernel runs 32-bit code natively. Without
# KVM it is TCG, emulation of the whole machine: slow (several times the
# host) but exact, unlike qemu-i386 user mode, where 32-bit Wine does not
# come up.
#
#   scripts/vm32.sh image            build the guest's image if it is not cached
#   scripts/vm32.sh run COMMAND...   run COMMAND in the guest, in this tree
#   scripts/vm32.sh shell            a root shell in the guest, in this tree
#
# The image is built once from Debian's packages (scripts/vm32/image.sh,
# about 10 minutes, then a first boot that makes a new 32-bit Wine prefix
# in it) and kept in $TESSEL_VM32_CACHE (default /var/cache/tessel-vm32),
# keyed by a hash of its recipe, so that a machine that already has it
# reuses it and a changed recipe builds a new one. Every other boot starts
# from the image as built: what a job writes to the guest's disk is gone
# when it ends.
#
# A job sees what the 32-bit stages read of this tree (pack_tree) copied
# onto the guest's own disk at the same path. What the job prints reaches
# this terminal through the guest's serial console; `run` ends with the
# job's exit status.
set -uo pipefail
source "$(dirname "$0")/common.sh"

cacheRoot=${TESSEL_VM32_CACHE:-/var/cache/tessel-vm32}
recipe=("$repo/scripts/vm32/image.sh" "$repo/scripts/vm32/guest-init.sh"
  "$repo/scripts/vm32/wine-prefix.sh")
key=$(cat "${recipe[@]}" | sha256sum | cut -c1-16)
image=$cacheRoot/$key
# Generous limits, so that a guest that hangs fails its stage within CI's
# time rather than holding it.
imageLimit=${TESSEL_VM32_IMAGE_LIMIT:-2400}
prefixLimit=${TESSEL_VM32_PREFIX_LIMIT:-2400}
jobLimit=${TESSEL_VM32_JOB_LIMIT:-2700}

say() { echo "vm32: $*"; }
# Where the image keeps a new 32-bit Wine prefix, made when it is built.
winePrefix=/opt/tessel-vm32/wine32-prefix

ensure_image() {
  [[ -f $image/disk.qcow2 ]] && return 0
  if [[ $(id -u) -ne 0 ]]; then
    say "the guest's image ($image) is not built, and building it needs root"
    return 1
  fi
  local tool
  for tool in debootstrap qemu-img mke2fs qemu-system-x86_64; do
    command -v "$tool" >/dev/null || { say "$tool is missing (scripts/install-deps.sh installs it)"; return 1; }
  done
  mkdir -p "$cacheRoot"
  # One builder at a time; a second caller waits and then finds it built.
  exec {lock}>"$cacheRoot/.lock"
  flock "$lock"
  if [[ ! -f $image/disk.qcow2 ]]; then
    local work start status
    work=$(mktemp -d "$cacheRoot/.build-$key.XXXXXX")
    start=$(now)
    say "building the guest's image $key (logged in $work.log)"
    timeout "$imageLimit" "$repo/scripts/vm32/image.sh" "$work" >"$work.log" 2>&1
    status=$?
    if [[ $status -eq 0 ]]; then
      say "the image's system was built in $(($(now) - start)) s; making its Wine prefix"
      jobLimit=$prefixLimit boot "$work" writable scripts/vm32/wine-prefix.sh "$winePrefix" >>"$work.log" 2>&1
      status=$?
    fi
    if [[ $status -ne 0 ]]; then
      tail -n 40 "$work.log"
      say "building the image failed (exit $status); the log is $work.log"
      rm -rf "$work"
      flock -u "$lock"
      return 1
    fi
    mv "$work" "$image"
    say "the image was built in $(($(now) - start)) s"
    # Images of older recipes are of no more use.
    find "$cacheRoot" -mindepth 1 -maxdepth 1 -type d ! -name "$key" -exec rm -rf {} +
  fi
  flock -u "$lock"
}

# pack_tree TAR: what the 32-bit stages read, for the guest to copy onto its
# own disk (Windows programs run from a 9p share can crash, and Wine's
# server cannot put its socket on one): the sources and deliverables, the
# 32-bit build without its objects, and the native recorder of the host
# checks with the platform library it loads. It reaches the guest as a disk of its own, which is far quicker
# under emulation than a 9p share of many small files.
pack_tree() {
  local tar=$1
  tar -c -f "$tar" -C "$repo" --exclude=./.git --exclude=./build --exclude=./web/test/node_modules . &&
    { [[ ! -d $buildRoot/win32 ]] || tar -r -f "$tar" -C "$repo" --exclude='*.obj' --exclude='*.a' \
      --exclude=./build/win32/wineprefix --exclude=./build/win32/CMakeFiles ./build/win32; } &&
    { [[ ! -d $buildRoot/native/tests/hostcalls ]] ||
      tar -r -f "$tar" -C "$repo" --exclude='*.o' --exclude='*.a' --exclude=CMakeFiles \
        ./build/native/tests/hostcalls ./build/native/src/platform; }
}

# write_job FOLDER INTERACTIVE COMMAND...: what the guest runs this boot,
# as FOLDER/boot.sh, which the guest's first process hands over to.
write_job() {
  local folder=$1 interactive=$2
  shift 2
  local run
  if [[ $interactive == yes ]]; then
    run="setsid -c bash -l </dev/ttyS0 >/dev/ttyS0 2>&1"
  else
    # Into a file that the console shows as it grows: the job sees no
    # terminal, as in CI (no progress bars), and no pipe whose end Wine's
    # services, which inherit it, would hold back.
    run=": >/tmp/job.log
tail -n +1 -F /tmp/job.log >/dev/console 2>/dev/null & shown=\$!
$(printf '%q ' "$@") </dev/null >/tmp/job.log 2>&1"
  fi
  cat >"$folder/boot.sh" <<BOOT
# Written by scripts/vm32.sh for one boot of the 32-bit VM.
export HOME=/root LANG=C.UTF-8
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /run
mount -o remount,rw /
# /tmp on the guest's own disk, not in memory: the tests make packs of
# 2 GiB there.
mkdir -p -m 1777 /tmp
hostname tessel-vm32
ip link set lo up

echo "vm32: the guest is up after \$(cut -d' ' -f1 /proc/uptime) s"
mkdir -p '$repo'
tar -x -C '$repo' -f /dev/vdb
echo "vm32: the tree is copied after \$(cut -d' ' -f1 /proc/uptime) s"

cd '$repo'
export TESSEL_VM32_GUEST=1 TESSEL_VM32_WINE_PREFIX=$winePrefix
$run
echo \$? >/job/status
[ -z "\${shown:-}" ] || { sleep 2; kill "\$shown"; }
sync
echo 1 >/proc/sys/kernel/sysrq
echo o >/proc/sysrq-trigger
sleep 60
BOOT
}

# boot IMAGE MODE COMMAND...: boots the guest of IMAGE (a folder with its
# disk, kernel and initial RAM disk) for one job. MODE: job (COMMAND, with
# whatever it writes to the disk gone at the end), writable (COMMAND, kept
# in the image) or shell (a root shell on this terminal).
boot() {
  local image=$1 mode=$2 interactive=no snapshot=on
  shift 2
  [[ $mode == shell ]] && interactive=yes
  [[ $mode == writable ]] && snapshot=off
  if [[ ${TESSEL_VM32_GUEST:-} == 1 ]]; then
    say "this is the 32-bit VM already, yet its kernel did not run a 32-bit program"
    return 1
  fi
  local folder status start
  folder=$(mktemp -d)
  write_job "$folder" "$interactive" "$@"
  pack_tree "$folder/tree.tar" || { say "could not pack the tree for the guest"; rm -rf "$folder"; return 1; }
  local qemu=(
    qemu-system-x86_64 -machine q35 -accel tcg,thread=multi
    # -cpu max without SMAP: with it the guest's kernel faults at a
    # user-mode iret as soon as 32-bit Wine starts.
    -cpu max,-smap -smp 2 -m 6G
    -kernel "$image/vmlinuz" -initrd "$image/initrd.img"
    -append "root=/dev/vda rw console=ttyS0 quiet loglevel=3 mitigations=off panic=-1 init=/usr/local/sbin/tessel-vm32-init"
    -drive "file=$image/disk.qcow2,if=virtio,format=qcow2,snapshot=$snapshot,cache=unsafe"
    -drive "file=$folder/tree.tar,if=virtio,format=raw,readonly=on"
    -virtfs "local,path=$folder,mount_tag=job,security_model=none"
    -nic none -display none -no-reboot
  )
  start=$(now)
  if [[ $interactive == yes ]]; then
    "${qemu[@]}" -serial mon:stdio
  else
    say "booting the guest for: $*"
    # The console ends its lines with CR LF.
    timeout "$jobLimit" "${qemu[@]}" -serial stdio -monitor none </dev/null | sed -u 's/\r$//'
    status=${PIPESTATUS[0]}
    if [[ $status -eq 124 ]]; then
      say "the guest did not finish within $jobLimit s"
    fi
  fi
  if [[ -f $folder/status ]]; then
    status=$(cat "$folder/status")
  else
    say "the guest ended without a result"
    status=1
  fi
  rm -rf "$folder"
  [[ $interactive == yes ]] || say "the guest's job ended with exit $status after $(($(now) - start)) s"
  return "$status"
}

case ${1:-} in
  image) ensure_image ;;
  run)
    shift
    [[ $# -gt 0 ]] || { echo "usage: scripts/vm32.sh run COMMAND..." >&2; exit 2; }
    ensure_image && boot "$image" job "$@" ;;
  shell) ensure_image && boot "$image" shell ;;
  *)
    echo "usage: scripts/vm32.sh image | run COMMAND... | shell" >&2
    exit 2 ;;
esac
