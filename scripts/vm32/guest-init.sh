#!/bin/sh
# The 32-bit VM's first process, kept in its image. It mounts the folder
# that scripts/vm32.sh shares for this boot only and hands over to the
# script there, which does the job, leaves its exit status beside it and
# switches the machine off; so what a job does can change without a new
# image. No service manager: a boot takes seconds even under emulation, and
# nothing else runs beside the tests.
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
# The initial RAM disk has mounted some of these already.
mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sysfs /sys
mountpoint -q /dev || mount -t devtmpfs devtmpfs /dev
modprobe 9pnet_virtio && modprobe 9p
mkdir -p /job
if mount -t 9p -o trans=virtio,version=9p2000.L job /job && [ -f /job/boot.sh ]; then
  exec bash /job/boot.sh
fi
echo "tessel-vm32: no job was shared with this boot" >/dev/console
echo 1 >/proc/sys/kernel/sysrq
echo o >/proc/sysrq-trigger
sleep 60
