#!/usr/bin/env bash
# The README and docs/ stay true: every file they link or name in the
# repository exists, every script they give exists, every tessel command and
# option they name is one tessel has, and the README's examples print
# exactly what it shows.
# Usage: docs.sh TESSEL PLUGIN_DIR SAMPLES_DIR CORPUS_DIR
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$repo/tests/tessel/harness.sh"
documents=("$repo/README.md" "$repo"/docs/*.md)
[[ ${#documents[@]} -gt 1 ]] || fail "no docs/ beside the README"

# The repository's own places; build/ and dist/ are made by builds.
tracked='^(\.ci|bench|cmake|desktop|docs|fuzz|include|samples|scripts|src|tests|tools|web)/'

# Links: [text](path), relative to the document.
for doc in "${documents[@]}"; do
  while read -r target; do
    [[ $target == http* || $target == \#* ]] && continue
    [[ -e $(dirname "$doc")/${target%%#*} ]] || fail "${doc#"$repo"/}: the link $target leads nowhere"
  done < <(grep -o '](\([^)]*\))' "$doc" | sed 's/^](\(.*\))$/\1/')
done

# Paths in backquotes: `src/frame/`, `tests/image/kzx_reference_decoder.*`,
# `scripts/bench.sh desktop_bench` (its first word). Placeholders in capitals
# or angle brackets stand for many.
for doc in "${documents[@]}"; do
  while read -r path; do
    path=${path%%[ ,;:]*}
    [[ $path =~ $tracked ]] || continue
    [[ $path == *'<'* || $path =~ [A-Z]{3,} || $path == *...* ]] && continue
    # shellcheck disable=SC2086  # a glob on purpose
    compgen -G "$repo/"$path >/dev/null || fail "${doc#"$repo"/}: $path does not exist"
  done < <(grep -o '`[^`]*`' "$doc" | tr -d '`')
done

# Commands in code blocks (indented four spaces) that run our scripts.
for doc in "${documents[@]}"; do
  while read -r script; do
    [[ -f $repo/$script ]] || fail "${doc#"$repo"/}: the command $script does not exist"
    bash -n "$repo/$script" 2>/dev/null || fail "${doc#"$repo"/}: $script does not parse"
  done < <(sed -n 's/^    \(\$ \)\{0,1\}\(bash \)\{0,1\}\(\(scripts\|bench\)\/[^ ]*\.sh\).*/\3/p' "$doc")
done

# tessel's commands and options, wherever a document names them: in code,
# `tessel list --json`, and in examples, tessel extract -o DIR.
helpOf() { "$tessel" help "$1" 2>/dev/null; }
for doc in "${documents[@]}"; do
  while read -r command options; do
    [[ $command == help ]] && continue
    usage=$(helpOf "$command") || {
      fail "${doc#"$repo"/}: tessel $command is no command"
      continue
    }
    for option in $options; do
      [[ $option == -* && $option != - ]] || continue
      option=${option%%[=,;:.)]*}
      grep -qE -- "(^|[ ,])$option([ ,]|$)" <<<"$usage$("$tessel" --help)" ||
        fail "${doc#"$repo"/}: tessel $command has no option $option"
    done
  done < <(grep -ohE '(^|[ `(])tessel( -[a-zA-Z-]+)* [a-z]+( +[^` ]+)*' "$doc" |
             sed -E 's/^[ `(]?tessel( -[a-zA-Z-]+)* //' |
             grep -E '^(plugins|probe|info|check|convert|encode|compare|list|extract|cat|pack|mount|help)( |$)')
done

# The README's examples, "$ tessel ..." and the lines after it, run on the
# samples in a scratch folder with tessel first on the PATH.
mkdir bin
printf '#!/bin/sh\nexec "%s" --plugins "%s" "$@"\n' "$tessel" "$plugins" >bin/tessel
chmod +x bin/tessel
ln -s "$repo/samples" samples
examples=0
run_example() {
  [[ -z $1 ]] && return
  examples=$((examples + 1))
  local got
  got=$(PATH=$PWD/bin:$PATH bash -c "$1" 2>&1)
  [[ $got == "$2" ]] || fail "README: \$ $1 printed:"$'\n'"$got"$'\n'"where the README shows:"$'\n'"$2"
}
command='' shown=''
while IFS= read -r line; do
  if [[ $line == '    $ '* ]]; then
    run_example "$command" "$shown"
    command=${line#'    $ '} shown=''
  elif [[ -n $command && $line == '    '* ]]; then
    shown+=${shown:+$'\n'}${line#'    '}
  else
    run_example "$command" "$shown"
    command='' shown=''
  fi
done <"$repo/README.md"
run_example "$command" "$shown"
[[ $examples -ge 5 ]] || fail "README: $examples examples, not the five of Use it"

finish "the README and docs/ name what there is ($examples examples run)"
