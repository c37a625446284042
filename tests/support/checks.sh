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
