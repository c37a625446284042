# Sourced by the stage scripts that count their own checks (the desktop, the
# Python package and the Qt plug-ins): pass WHAT, fail WHAT, and
# check WHAT COMMAND..., one check by the command's exit status, whose
# output shows when it fails. Needs $work, a folder of the script's own.
passed=0
failed=0
pass() {
  echo "ok: $*"
  passed=$((passed + 1))
}
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}
check() {
  local what=$1
  shift
  if "$@" >"$work/check.out" 2>&1; then pass "$what"; else fail "$what: $(head -c 600 "$work/check.out")"; fi
}

# make_test_pictures DIR: every sample and test-corpus picture as KZX in DIR,
# the corpus in both encodings (where the encoding can hold it), each beside
# tessel's PNG of it, the pixels the stage's readers must give. Needs
# $tessel, $plugins and $repo.
make_test_pictures() {
  local pictures=$1 original name encoding picture
  mkdir -p "$pictures"
  cp "$repo"/samples/*.kzx "$pictures/"
  for original in "$repo"/tests/data/corpus/*/*.png; do
    name=$(basename "$original" .png)
    for encoding in bitstream chunked; do
      # The chunked encoding cannot hold a picture of all 256 indices.
      "$tessel" encode --encoding "$encoding" "$original" "$pictures/$name-$encoding.kzx" \
        >/dev/null 2>&1 || rm -f "$pictures/$name-$encoding.kzx"
    done
  done
  for picture in "$pictures"/*.kzx; do
    "$tessel" --plugins "$plugins" convert "$picture" "${picture%.kzx}.png" >/dev/null 2>"$work/err" ||
      fail "tessel convert $(basename "$picture"): $(cat "$work/err")"
  done
}
