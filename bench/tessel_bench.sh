#!/usr/bin/env bash
# How fast `tessel extract` unpacks a pack of many small files, next to
# `tar -x` of the same files, timed side by side in one run.
#
# The pack holds the most entries a pack can (65,534 with --quick 8,000),
# each of 1 KiB, made by `tessel pack`; the tar archive holds the same files.
# Both are read once first, so that both come from the page cache. Then,
# each run into a fresh empty directory (removed, untimed, after each run)
# and the median of the runs taken:
# - every entry, `tessel extract PACK -o DIR` against `tar -xf TAR -C DIR`;
# - 1,000 entries named on the command line, against tar given the same
#   names, to show that naming k entries does not cost k walks of the pack.
# Figures are seconds of wall-clock time and of processor time (user and
# system) of the command; the ratio is tessel's wall-clock time over tar's.
#
# Usage: tessel_bench.sh TESSEL PLUGIN_DIR [--quick] [--runs N]
set -euo pipefail
tessel=$(realpath "$1") plugins=$(realpath "$2")
shift 2
entries=65534 runs=5 named=1000
while [[ $# -gt 0 ]]; do
  case $1 in
    --quick) entries=8000 runs=3 ;;
    --runs) runs=$2; shift ;;
    *) echo "tessel_bench: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

work=$(mktemp -d -t tessel-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir files
(
  cd files
  # 8.3 names: F000001.BIN and on.
  head -c $((entries * 1024)) /dev/urandom | split -a 6 -d -b 1024 --additional-suffix=.BIN - F
)
(cd files && ls) >all-names
(cd files && "$tessel" --plugins "$plugins" pack ../bench.pak $(cat ../all-names)) >/dev/null
tar -cf bench.tar -C files .
# tar stores the names as ./NAME.
awk -v n="$named" -v total="$entries" 'NR % int(total / n) == 0 && c < n {print; c++}' \
  all-names >some-names
sed 's|^|./|' some-names >some-tar-names
cat bench.pak bench.tar >/dev/null

# timed SECONDS_FILE COMMAND...: runs COMMAND in a fresh directory out/,
# appending "wall cpu" to SECONDS_FILE.
timed() {
  local record=$1
  shift
  rm -rf out
  mkdir out
  /usr/bin/time -f '%e %U %S' -o times "$@" >/dev/null
  awk '{print $1, $2 + $3}' times >>"$record"
  rm -rf out
}

# median FILE COLUMN
median() {
  sort -g -k "$2" "$1" | awk -v c="$2" '{v[NR] = $c} END {print v[int((NR + 1) / 2)]}'
}

rm -f ./*.seconds
for ((run = 0; run < runs; ++run)); do
  timed all-tessel.seconds "$tessel" --plugins "$plugins" extract bench.pak -o out
  timed all-tar.seconds tar -xf bench.tar -C out
  # shellcheck disable=SC2046  # one argument per name
  timed some-tessel.seconds "$tessel" --plugins "$plugins" extract bench.pak $(cat some-names) -o out
  # shellcheck disable=SC2046
  timed some-tar.seconds tar -xf bench.tar -C out $(cat some-tar-names)
done

echo "tessel extract against tar -x: $entries entries of 1 KiB, medians of $runs runs"
printf '%-26s %10s %10s %10s %10s %8s\n' "what" "tessel s" "(cpu s)" "tar s" "(cpu s)" "ratio"
for what in all some; do
  label="every entry"
  [[ $what == some ]] && label="$named named entries"
  tesselWall=$(median "$what-tessel.seconds" 1)
  tesselCpu=$(median "$what-tessel.seconds" 2)
  tarWall=$(median "$what-tar.seconds" 1)
  tarCpu=$(median "$what-tar.seconds" 2)
  ratio=$(awk -v a="$tesselWall" -v b="$tarWall" 'BEGIN {printf "%.2fx", (b > 0 ? a / b : 0)}')
  printf '%-26s %10s %10s %10s %10s %8s\n' "$label" "$tesselWall" "$tesselCpu" "$tarWall" \
    "$tarCpu" "$ratio"
done
