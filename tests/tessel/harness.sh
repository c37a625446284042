# What the scripts that run tessel as a user does share: a scratch directory
# (the current one from here on), and checks that count failures instead of
# stopping at the first. Sourced with TESSEL and PLUGIN_DIR as $1 and $2.
tessel=$1 plugins=$2
work=$(mktemp -d -t tessel-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect CODE WHAT ARGS...: runs tessel, keeping stdout and stderr in out and err.
expect() {
  local code=$1 what=$2
  shift 2
  "$tessel" --plugins "$plugins" "$@" >out 2>err
  local got=$?
  [[ $got -eq $code ]] || fail "$what: exit $got, expected $code; stderr: $(head -c 500 err)"
  # Every failure is told in one line per problem, never in a stack of them.
  if [[ $code -ne 0 ]] && ! grep -q '^tessel: ' err; then fail "$what: no error line"; fi
}
out_has() { grep -qF -- "$2" out || fail "$1: stdout lacks '$2': $(head -c 500 out)"; }
err_has() { grep -qF -- "$2" err || fail "$1: stderr lacks '$2': $(head -c 500 err)"; }
same_file() { cmp -s "$2" "$3" || fail "$1: $2 and $3 differ"; }

# craft_pack FILE NAME=DATA...: a layout-2 pack of these entries in this
# order, whatever their names: a name of the form BASE.EXT goes into the name
# field as the format stores it, any other padded as it is.
craft_pack() {
  python3 - "$@" <<'PACK'
import re, struct, sys
out, entries = sys.argv[1], [a.split("=", 1) for a in sys.argv[2:]]
count = len(entries) + 1  # and the closing record
start = 4 + count * 8 + count * 16
locations, names, data = b"", b"", b""
for name, content in entries:
    form = re.fullmatch(r"([^.]{1,8})\.([^.]{0,3})", name)
    field = form[1].ljust(8) + form[2].ljust(3) if form else name.ljust(11)
    locations += struct.pack("<II", 0, start + len(data))
    names += field.encode("latin-1") + struct.pack("<BI", 0, len(content))
    data += content.encode("latin-1")
locations += struct.pack("<II", 0, start + len(data))
names += b" " * 11 + struct.pack("<BI", 0, 0)
open(out, "wb").write(struct.pack("<HH", 0x4000, count) + locations + names + data)
PACK
}

# finish MESSAGE: the script's verdict and exit status.
finish() {
  if [[ $failures -ne 0 ]]; then
    echo "$failures failure(s)" >&2
    exit 1
  fi
  echo "$1"
}
