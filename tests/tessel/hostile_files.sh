#!/usr/bin/env bash
# tessel when the plug-ins meet a hostile system: a disk that fills up (a
# small tmpfs, as root, or a file-size limit, for anyone) while an entry is
# extracted, and an input that another process cuts short while tessel
# reads it. Each must end with a clear error that names the entry or the
# input and gives the reason, an exit status of 1 (not a signal), and
# nothing left behind. And tessel told to stop by a signal: nothing left
# behind, and the signal's exit status.
# Usage: hostile_files.sh TESSEL PLUGIN_DIR SAMPLES_DIR CORPUS_DIR
set -uo pipefail
source "$(dirname "$0")/harness.sh"

# expect_error WHAT NAME RESULT REASON: the run that left its status in code
# and its messages in err failed as a user should see it: one line naming
# NAME, the plug-in's RESULT and the system's REASON.
# (The commands run with -v, which names the plug-in's result code.)
expect_error() {
  local what=$1 name=$2 result=$3 reason=$4 code
  code=$(cat code)
  [[ $code -eq 1 ]] || fail "$what: exit $code, expected 1; stderr: $(head -c 500 err)"
  grep -q "^tessel: .*$name.*$result.*$reason" err ||
    fail "$what: no error line naming $name, $result and '$reason': $(head -c 500 err)"
}
vanished="Pages of the file vanished while it was read"
# nothing_left WHAT DIR [NAME...]: DIR holds exactly the names given.
nothing_left() {
  local what=$1 dir=$2
  shift 2
  local left expected
  left=$(ls -A "$dir" | sort | tr '\n' ' ')
  expected=$(printf '%s\n' "$@" | grep . | sort | tr '\n' ' ')
  [[ $left == "$expected" ]] || fail "$what: $dir holds '$left', expected '$expected'"
}

head -c $((2 << 20)) /dev/urandom >BIG.BIN
printf '%044d' 7 >SMALL.TXT
printf 'x\n' >X.TXT
"$tessel" --plugins "$plugins" pack full.pak BIG.BIN SMALL.TXT X.TXT >/dev/null ||
  fail "cannot make the pack"

# --- a full disk: the space is reserved before the copy, so the copy never
# faults; the write error names the entry.

# Under a file-size limit (1 KiB blocks), with SIGXFSZ ignored as a shell
# leaves it for the command when told to. The messages go through a pipe:
# the limit holds for files, and would keep them out of one.
for limit in "1024 BIG.BIN" "0 SMALL.TXT"; do
  read -r blocks name <<<"$limit"
  rm -rf limited
  mkdir limited
  (
    trap '' XFSZ
    ulimit -f "$blocks"
    exec "$tessel" -v --plugins "$plugins" extract full.pak "$name" -o limited 2>&1 >/dev/null
  ) | cat >err
  echo "${PIPESTATUS[0]}" >code
  expect_error "extract $name under a file-size limit of $blocks KiB" "entry $name" \
    ResultWriteError "File too large"
  nothing_left "extract $name under a file-size limit of $blocks KiB" limited
done

# Into a small tmpfs, mounted in a mount namespace of its own so that it
# goes away with the command. into_tmpfs NAME FILL extracts NAME into a 1 MiB
# tmpfs, filled first when FILL is 1, and lists what it holds afterwards in
# left; it answers 1 where no tmpfs can be mounted (not root).
into_tmpfs() {
  mkdir -p small
  rm -f code left
  unshare -m bash -c '
    mount -t tmpfs -o size=1m tmpfs small 2>/dev/null || exit 0
    [[ $2 -eq 1 ]] && head -c 2M /dev/zero >small/filler 2>/dev/null
    "$3" -v --plugins "$4" extract full.pak "$1" -o small >out 2>err
    echo $? >code
    ls -A small >left' _ "$1" "$2" "$tessel" "$plugins" 2>/dev/null
  [[ -f code ]]
}
if into_tmpfs BIG.BIN 0; then
  expect_error "extract 2 MiB into a 1 MiB tmpfs" "entry BIG.BIN" ResultWriteError \
    "No space left on device"
  [[ -z $(cat left) ]] || fail "extract 2 MiB into a 1 MiB tmpfs left $(cat left)"
  into_tmpfs SMALL.TXT 1
  expect_error "extract 44 bytes into a full tmpfs" "entry SMALL.TXT" ResultWriteError \
    "No space left on device"
  [[ $(cat left) == filler ]] || fail "extract 44 bytes into a full tmpfs left $(cat left)"
else
  echo "skipped: extraction into a small tmpfs, which needs root to mount it"
fi

# --- an input cut short by another process while tessel reads it.

# cut_while_reading FILE FIELD KIB COMMAND...: runs tessel with COMMAND and,
# once FILE is mapped and the process's FIELD of /proc/PID/status (RssAnon)
# has passed KIB, or with the FIELD "maps" once it also maps a file whose
# name matches KIB, that is in the middle of the copy or the decode, stops
# it, cuts FILE to nothing and lets it go on. Its status goes to code, its
# output to out and err.
cut_while_reading() {
  local file=$1 field=$2 kib=$3
  shift 3
  "$tessel" -v --plugins "$plugins" "$@" >out 2>err &
  local pid=$! cut=0 size
  while [[ $cut -eq 0 ]] && kill -0 "$pid" 2>/dev/null; do
    if [[ $field == maps ]]; then
      grep -qE "$kib" "/proc/$pid/maps" 2>/dev/null || continue
    else
      size=$(awk -v f="$field:" '$1 == f {print $2}' "/proc/$pid/status" 2>/dev/null)
      [[ ${size:-0} -ge $kib ]] || continue
    fi
    grep -qF "$work/$file" "/proc/$pid/maps" 2>/dev/null || continue
    kill -STOP "$pid"
    # Still mapped once stopped: the cut comes in the middle of the reading.
    if grep -qF "$work/$file" "/proc/$pid/maps" 2>/dev/null; then
      truncate -s 0 "$file"
      cut=1
    fi
    kill -CONT "$pid"
  done
  wait "$pid"
  echo $? >code
  [[ $cut -eq 1 ]] || fail "$* ended before $file could be cut"
}

# A pack whose one entry, 256 MiB of a sparse file, takes a while to copy:
# the marker and count of layout 2, two location records, two name records.
sparse_pack() {
  {
    printf '\x00\x40\x02\x00'
    printf '\x00\x00\x00\x00\x34\x00\x00\x00'
    printf '\x00\x00\x00\x00\x34\x00\x00\x10'
    printf 'HUGE    BIN\x00\x00\x00\x00\x10'
    printf '%-11s\x00\x00\x00\x00\x00' ""
  } >"$1"
  truncate -s $((52 + (256 << 20))) "$1"
}

sparse_pack huge.pak
rm -rf cutout
mkdir cutout
# The temporary file is mapped a piece at a time while the entry is copied.
cut_while_reading huge.pak maps '/BRV[0-9A-F]{5}\.TMP' extract huge.pak HUGE.BIN -o cutout
expect_error "extract from a pack cut short" "entry HUGE.BIN" ResultReadError "$vanished"
nothing_left "extract from a pack cut short" cutout

sparse_pack huge.pak
# cat streams the entry, in memory that does not grow with it.
/usr/bin/time -f %M -o peak "$tessel" --plugins "$plugins" cat huge.pak HUGE.BIN | cmp -s - \
  <(head -c $((256 << 20)) /dev/zero) || fail "cat of 256 MiB: not the entry's bytes"
[[ $(cat peak) -lt $((32 * 1024)) ]] || fail "cat of 256 MiB peaked at $(cat peak) KiB resident"
# What went out cannot be taken back: a pack cut in the middle of the stream
# ends it with an error, after the bytes that were there.
"$tessel" --plugins "$plugins" cat huge.pak HUGE.BIN 2>err |
  { head -c $((64 << 20)) >/dev/null; truncate -s 0 huge.pak; cat >/dev/null; }
echo "${PIPESTATUS[0]}" >code
expect_error "cat from a pack cut short" "entry HUGE.BIN" "the pack was cut short while it was read" \
  "of 268435456 bytes"

# A picture of 16384 x 4096 pixels in the bit-stream encoding whose data,
# 64 MiB of a sparse file, is all zero bits: every two pixels a literal and
# a copy of one pixel, which takes a while to decode.
wide_picture() {
  {
    printf '.8BitVask\x00\x00\x01\x00\x00\x00\x40\x00\x10\x02\x00\x00\x00\x00\x00\x00\x04'
    printf '\x00\x00\x00\xff\xff\xff'
  } >"$1"
  truncate -s $((32 + (64 << 20))) "$1"
}
wide_picture wide.kzx
mkdir converted
# The work buffer fills as the picture is decoded.
cut_while_reading wide.kzx RssAnon $((16 * 1024)) convert -o converted wide.kzx
expect_error "convert a picture cut short" "wide.kzx" ResultReadError "$vanished"
nothing_left "convert a picture cut short" converted

# --- stopped by SIGTERM or SIGHUP in the middle of the work: like Ctrl-C,
# the plug-in is asked to stop and every temporary file goes; then tessel
# ends by the signal.

# stop_midway SIGNAL DIR COMMAND...: runs tessel with COMMAND and sends it
# SIGNAL once DIR holds a file (the plug-in's temporary file of an entry) or
# the process has 16 MiB of its own (a decode's work buffer filling). Its
# status goes to code.
stop_midway() {
  local signal=$1 dir=$2 size
  shift 2
  "$tessel" --plugins "$plugins" "$@" >out 2>err &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    size=$(awk '$1 == "RssAnon:" {print $2}' "/proc/$pid/status" 2>/dev/null)
    if [[ -n $(ls -A "$dir") || ${size:-0} -ge $((16 * 1024)) ]]; then
      kill "-$signal" "$pid"
      break
    fi
  done
  wait "$pid"
  echo $? >code
}

sparse_pack huge.pak
wide_picture wide.kzx
for signal in TERM HUP; do
  for command in "extract huge.pak -o stopped" "convert -o stopped wide.kzx"; do
    rm -rf stopped
    mkdir stopped
    # shellcheck disable=SC2086  # the command's words
    stop_midway "$signal" stopped $command
    expected=$((128 + $(kill -l "$signal")))
    [[ $(cat code) -eq $expected ]] ||
      fail "$command stopped by SIG$signal: exit $(cat code), expected $expected; $(head -c 500 err)"
    nothing_left "$command stopped by SIG$signal" stopped
  done
done

finish "tessel survives full disks, inputs cut short and signals"
