#!/usr/bin/env bash
# tessel's command line as a table: each command on each kind of input (a
# sound one, a damaged one, a foreign one, standard input redirected and
# piped), with the exit status and what must be on stdout and stderr.
# Usage: cli.sh TESSEL PLUGIN_DIR SAMPLES_DIR CORPUS_DIR
set -uo pipefail
version=$(cat "$(dirname "$0")/../../VERSION")
source "$(dirname "$0")/harness.sh"
samples=$3

# Fixtures: a picture whose data the file cuts short, a pack whose last
# entry it cuts, a pack cut inside its catalogue, and a file of neither kind.
head -c 18000 "$samples/astro.kzx" >half.kzx
head -c $(($(wc -c <"$samples/SAMPLES2.PAK") - 1000)) "$samples/SAMPLES2.PAK" >cut.pak
head -c 70 "$samples/SAMPLES1.PAK" >catalogue.pak
echo "not a picture" >notes.txt
ln -s "$samples" samples
"$tessel" --plugins "$plugins" convert samples/rocket.kzx rocket.png || fail "no rocket.png"

# row STATUS STDIN ARGS STDOUT STDERR
#   STDIN: "" (none), "<FILE" (redirected from the file), "|FILE" (a pipe)
#   STDOUT: "=TEXT" all of it, "~TEXT" a line of it, "-" empty, "" anything
#   STDERR: "~TEXT" a line of it, "-" empty, "" anything
# ARGS are split at spaces.
row() {
  local status=$1 input=$2 args=$3 stdout=$4 stderr=$5 what="tessel $3${2:+ $2}"
  local -a words
  read -r -a words <<<"$args"
  case $input in
    '') "$tessel" --plugins "$plugins" "${words[@]}" >out 2>err </dev/null ;;
    '<'*) "$tessel" --plugins "$plugins" "${words[@]}" >out 2>err <"${input#<}" ;;
    '|'*) cat "${input#|}" | "$tessel" --plugins "$plugins" "${words[@]}" >out 2>err ;;
  esac
  local got=$?
  [[ $got -eq $status ]] || fail "$what: exit $got, expected $status; stderr: $(head -c 300 err)"
  case $stdout in
    '') ;;
    -) [[ ! -s out ]] || fail "$what: stdout is not empty: $(head -c 300 out)" ;;
    =*) [[ $(cat out) == "${stdout:1}" ]] || fail "$what: stdout is"$'\n'"$(cat out)"$'\n'"not"$'\n'"${stdout:1}" ;;
    ~*) grep -qxF -- "${stdout:1}" out || fail "$what: stdout lacks '${stdout:1}': $(head -c 300 out)" ;;
  esac
  case $stderr in
    '') ;;
    -) [[ ! -s err ]] || fail "$what: stderr is not empty: $(head -c 300 err)" ;;
    ~*) grep -qxF -- "${stderr:1}" err || fail "$what: stderr lacks '${stderr:1}': $(head -c 300 err)" ;;
  esac
}

rocketInfo="213 x 142 pixels, 8 bits per pixel (libpelko.so), bit-stream encoding, 256 colours in the palette, complete"
halfReason="the picture's data runs past the end of the file (KZXPAK_KZX_DATA_OUTSIDE)"
cutReason="an entry's data runs past the end of the pack (KZXPAK_PAK_DATA_OUTSIDE)"
catalogueReason="the pack ends inside its catalogue (KZXPAK_PAK_CATALOGUE_CUT)"
listing1=$'NAME          SIZE  POSITION  METHOD
checker.kzx     44         2  QUIRNE1
foo3x5.kzx      61        18  QUIRNE1
palette.kzx    904        34  QUIRNE1
chelsea.kzx  25942        50  QUIRNE1'

# --- usage, help and mistyped commands
row 2 "" "" "~Subcommands:" "~tessel: a command is required"
row 2 "" "lsit x.pak" - "~tessel: 'lsit' is no command; did you mean 'list'? (tessel help lists them)"
row 2 "" "chek x.kzx" - "~tessel: 'chek' is no command; did you mean 'check'? (tessel help lists them)"
row 2 "" "frobnicate" - "~tessel: 'frobnicate' is no command (tessel help lists them)"
row 0 "" "help" "~Subcommands:" -
row 0 "" "help check" "~Usage: tessel check [OPTIONS] FILE..." -
row 2 "" "help lsit" - "~tessel: 'lsit' is no command; did you mean 'list'? (tessel help lists them)"
row 0 "" "-V" "~tessel $version" ""
row 2 "" "list" - ""

# --- info: sound, damaged, foreign, standard input
row 0 "" "info samples/rocket.kzx" "=samples/rocket.kzx: $rocketInfo" -
row 0 "" "info half.kzx" "=half.kzx: 256 x 256 pixels, 8 bits per pixel (libpelko.so), damaged: $halfReason" -
row 1 "" "info notes.txt" - "~tessel: notes.txt: not a picture that any image plug-in recognises"
row 0 "<samples/rocket.kzx" "info -" "=-: $rocketInfo" -
row 0 "|samples/rocket.kzx" "info -" "=-: $rocketInfo" -
row 0 "" "info --json samples/coffee.kzx half.kzx" '={"file": "samples/coffee.kzx", "plugin": "libpelko.so", "width": 200, "height": 133, "bits_per_pixel": 8, "encoding": "chunked", "palette_colours": 255, "state": "complete", "reason": null, "message": null}
{"file": "half.kzx", "plugin": "libpelko.so", "width": 256, "height": 256, "bits_per_pixel": 8, "encoding": null, "palette_colours": null, "state": "damaged", "reason": "KZXPAK_KZX_DATA_OUTSIDE", "message": "'"$halfReason"'"}' -

# --- check: all well, faults in pictures and packs, -q, -v, --json
row 0 "" "check samples/rocket.kzx samples/SAMPLES1.PAK samples/SAMPLES2.PAK" "=3 files checked: 3 good, 0 with faults" -
row 1 "" "check half.kzx samples/rocket.kzx" "=2 files checked: 1 good, 1 with faults" "~tessel: half.kzx: $halfReason"
row 1 "" "check cut.pak" "=1 file checked: 0 good, 1 with faults" "~tessel: cut.pak: entry rocket.kzx: $cutReason"
row 1 "" "check catalogue.pak" "" "~tessel: catalogue.pak: $catalogueReason"
row 1 "" "check notes.txt missing.kzx" "=2 files checked: 0 good, 2 with faults" "~tessel: missing.kzx: cannot open: No such file or directory"
row 1 "" "-q check half.kzx" - "~tessel: half.kzx: $halfReason"
row 0 "" "-v check samples/rocket.kzx samples/SAMPLES2.PAK" "=samples/rocket.kzx: ok, a picture
samples/SAMPLES2.PAK: ok, a pack of 4 entries, 4 of them KZX pictures
2 files checked: 2 good, 0 with faults" -
row 0 "|samples/SAMPLES1.PAK" "check -" "=1 file checked: 1 good, 0 with faults" -
row 1 "" "check --json cut.pak notes.txt" '={"file": "cut.pak", "kind": "pack", "ok": false, "entries": 4, "pictures": 3, "faults": [{"entry": "rocket.kzx", "reason": "KZXPAK_PAK_DATA_OUTSIDE", "message": "'"$cutReason"'"}]}
{"file": "notes.txt", "kind": null, "ok": false, "entries": null, "pictures": null, "faults": [{"entry": null, "reason": null, "message": "not a picture or a pack that any plug-in recognises"}]}' ""
row 1 "" "check --max-pixels 1000 samples/rocket.kzx" "" "~tessel: samples/rocket.kzx: the picture is 213 x 142 pixels, 30246 in all, more than the limit of 1000; --max-pixels raises the limit (0: no limit)"

# --- errors in plain words; -v adds the plug-in and its result code
row 1 "" "convert half.kzx half.png" - "~tessel: half.kzx: $halfReason"
row 1 "" "-v convert half.kzx half.png" - "~tessel: half.kzx: libpelko.so GetPicture answered ResultBadData (3): the data is not a valid file of this format, or is damaged: $halfReason"
row 1 "" "list catalogue.pak" - "~tessel: catalogue.pak: $catalogueReason"
row 1 "" "extract -o cutout cut.pak rocket.kzx" - "~tessel: cut.pak: entry rocket.kzx into cutout: $cutReason"

# --- list: as it always was, -h, --sort, standard input
row 0 "" "list samples/SAMPLES1.PAK" "=$listing1" -
row 0 "|samples/SAMPLES1.PAK" "list -" "=$listing1" -
row 0 "" "list -h samples/SAMPLES1.PAK" '=NAME                SIZE  POSITION  METHOD
checker.kzx         44 B         2  QUIRNE1
foo3x5.kzx          61 B        18  QUIRNE1
palette.kzx        904 B        34  QUIRNE1
chelsea.kzx       25 KiB        50  QUIRNE1
total, 4 entries  26 KiB' -
row 0 "" "list --sort size samples/SAMPLES1.PAK" '=NAME          SIZE  POSITION  METHOD
chelsea.kzx  25942        50  QUIRNE1
palette.kzx    904        34  QUIRNE1
foo3x5.kzx      61        18  QUIRNE1
checker.kzx     44         2  QUIRNE1' -
row 0 "" "list --sort name --json samples/SAMPLES1.PAK" '={"name": "checker.kzx", "size": 44, "position": 2, "method": "QUIRNE1"}
{"name": "chelsea.kzx", "size": 25942, "position": 50, "method": "QUIRNE1"}
{"name": "foo3x5.kzx", "size": 61, "position": 18, "method": "QUIRNE1"}
{"name": "palette.kzx", "size": 904, "position": 34, "method": "QUIRNE1"}' -
row 2 "" "list --sort colour samples/SAMPLES1.PAK" - ""

# --- standard input for the other readers, and -q
row 0 "|samples/rocket.kzx" "probe -" "=-: libpelko.so (KZX)" -
row 0 "|samples/rocket.kzx" "convert - piped.png" - -
same_file "convert from a pipe" piped.png rocket.png
row 0 "|samples/SAMPLES2.PAK" "extract -o piped - rocket.kzx" - -
same_file "extract from a pipe" piped/rocket.kzx samples/rocket.kzx
row 0 "<samples/SAMPLES2.PAK" "cat - rocket.kzx" "" -
same_file "cat from a redirection" out samples/rocket.kzx
row 0 "|rocket.png" "encode - piped.kzx" "=piped.kzx: 213 x 142 pixels, 256 colours, bit-stream encoding, 15218 bytes" -
row 0 "" "-q encode rocket.png quiet.kzx" - -
row 0 "" "-q pack quiet.pak quiet.kzx" - -

finish "tessel's command line answers as its table says"
