#!/usr/bin/env bash
# Drives the bash completion function as bash would (COMP_WORDS, COMP_CWORD) and checks what it
# offers, then checks that it knows every option of the built binary's usage listing.
# Usage: completion_test.sh completion/pairsift.bash build/pairsift
set -uo pipefail
completion=$(realpath "$1")
binary=$(realpath "$2")

# shellcheck source=../completion/pairsift.bash
source "$completion" || exit 1

failures=0
checks=0

# offers "what the user typed, words split by blanks" "expected offers, one a line" [unsorted]
# The last word of the first argument is the word being completed ('' for a fresh word: end the
# line with a blank).
offers() {
  local typed=$1 expected=$2 order=${3:-sorted}
  read -r -a COMP_WORDS <<<"$typed"
  [[ $typed == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _pairsift pairsift "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  if [[ $order == sorted ]]; then
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
    expected=$(printf '%s\n' "$expected" | LC_ALL=C sort)
  else
    got=$(printf '%s\n' "${COMPREPLY[@]}")
  fi
  [[ -z ${COMPREPLY[*]} ]] && got=''
  checks=$((checks + 1))
  if [[ $got != "$expected" ]]; then
    failures=$((failures + 1))
    printf 'FAIL: pairsift completion of [%s]\n  expected: %s\n  offered:  %s\n' "$typed" \
      "$(tr '\n' ' ' <<<"$expected")" "$(tr '\n' ' ' <<<"$got")"
  fi
}

lines() {
  printf '%s\n' "$@"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir Raw-Left Raw-Right 'My Shoot' plots
touch -- IMGP0001.PEF plan.svg -a

all_options=$(lines '-?' -h -a -c -d -e -f -g -i -lf -l -n -p -pr -rf -r -t -v -w -s -x -u)

# Options, in the order of the usage listing; the long ones only as the first word.
offers 'pairsift -' "$all_options"$'\n--help\n--version' unsorted
offers 'pairsift --' "$(lines --help --version)"
offers 'pairsift --v' '--version'
offers 'pairsift -v -' "$all_options" unsorted
offers 'pairsift -v --' ''
offers 'pairsift -p' "$(lines -p -pr)"
offers 'pairsift -l' "$(lines -lf -l)"
offers 'pairsift -r' "$(lines -rf -r)"
offers 'pairsift -pr -d -e' '-e'
offers 'pairsift -t 5 -V -' "$all_options" unsorted
offers 'pairsift -?' '-?'
offers 'pairsift -a -W -' "$all_options" unsorted

# Values: folders after -lf and -rf, files after -g, nothing to offer for a number or pattern.
offers 'pairsift -lf ' "$(lines Raw-Left Raw-Right 'My Shoot' plots)"
offers 'pairsift -rf Raw-R' 'Raw-Right'
offers 'pairsift -v -LF R' "$(lines Raw-Left Raw-Right)"
offers 'pairsift -lf M' 'My Shoot'
offers 'pairsift -lf x -rf ' "$(lines Raw-Left Raw-Right 'My Shoot' plots)"
offers 'pairsift -g ' "$(lines Raw-Left Raw-Right 'My Shoot' plots IMGP0001.PEF plan.svg -a)"
offers 'pairsift -g pl' "$(lines plan.svg plots)"
offers 'pairsift -t ' ''
offers 'pairsift -p ' ''
offers 'pairsift -t -' ''
# A value is taken whatever it looks like, so the word after it is an option again.
offers 'pairsift -lf -v -' "$all_options" unsorted

# Once the options are over nothing more is an option.
offers 'pairsift 1-10 -' ''
offers 'pairsift -v 1-10 3=5 -' ''
offers 'pairsift --help -' ''
offers 'pairsift --version ' ''
offers 'pairsift -q -' ''
offers 'pairsift --HELP -' ''
offers 'pairsift ' ''

# Every option of the built binary, of the same kind: after a value option the next word is its
# value, so no option is offered there; after a toggle the options are.
while read -r option kind; do
  checks=$((checks + 1))
  if [[ $'\n'$all_options$'\n' != *$'\n'"$option"$'\n'* ]]; then
    failures=$((failures + 1))
    echo "FAIL: the completion does not offer $option"
  fi
  if [[ $kind == value && $option == -g ]]; then
    # Its value is a file name, and the scratch folder holds a file named like an option.
    offers "pairsift $option -" '-a'
  elif [[ $kind == value ]]; then
    offers "pairsift $option -" ''
  else
    offers "pairsift $option -" "$all_options" unsorted
  fi
done < <("$binary" --help | sed -n -e 's/^  \(-[^ ]*\) value: .*/\1 value/p' \
  -e 's/^  \(-[^ ]*\): .*/\1 toggle/p')

echo "$((checks - failures)) passed, $failures failed"
((failures == 0))
