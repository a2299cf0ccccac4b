#!/usr/bin/env zsh
# Types command lines into an interactive zsh (through a pseudo-terminal) that has the zsh
# completion on its fpath, presses Tab, and checks the line and the list it gets back; then checks
# that the list names every option of the built binary's usage listing, with its description.
# Usage: zsh -f zsh_completion_test.zsh completion/ build/pairsift
emulate -L zsh
setopt extended_glob
zmodload zsh/zpty || exit 1
completion_dir=${1:A}
binary=${2:A}
integer checks=0 failures=0

scratch=$(mktemp -d) || exit 1
trap 'zpty -d shell 2>/dev/null; rm -rf $scratch' EXIT
cd $scratch || exit 1
mkdir Raw-Left Raw-Right
touch plan.svg IMGP0001.PEF

# Reads the pseudo-terminal until what it printed, escapes removed, matches PATTERN (a zsh
# pattern). Keys typed before the shell waits for them would reach the terminal's own line
# editing (which takes ^R and ^U), so every line is typed after its prompt. A shell that never
# prints it fails the test after two minutes instead of hanging it.
await() {
  local chunk all= seen=
  integer tries=0
  while [[ $seen != $~1 ]]; do
    if zpty -r -t shell chunk; then
      all+=$chunk
      seen=${${all//$'\e'\[[0-9;?]#[a-zA-Z]/}//$'\r'/}
    elif (( ++tries > 1200 )); then
      print -r -- "FAIL: the shell never printed $1"
      exit 1
    else
      sleep 0.1
    fi
  done
}

zpty shell env TERM=dumb HOME=$scratch zsh -f -i || exit 1
await '*[%#] ' # the first prompt
# ^X^R prints the edited line between markers, so the test knows when zsh is done with a Tab.
# The prompt is one that the typed line, echoed, does not hold.
zpty -w shell "PS1='ready%%> '; fpath=($completion_dir \$fpath); autoload -U compinit;\
 compinit -u -D; LISTMAX=0; unsetopt beep; pairsift() { : };\
 report-line() { print -rn -- \$'\\n'LINE'<'\$BUFFER'>'END }; zle -N report-line;\
 bindkey '^X^R' report-line"
await '*ready%> ' # the setup ran; from here on zle reads every key

# Reads the pseudo-terminal until the marker of the edited line has come, at most 30 seconds.
# Sets line (the edited line) and listed (what zsh printed between, escapes removed).
read_answer() {
  local chunk all=
  integer waited=0
  while [[ $all != *LINE\<*\>END* ]] && (( waited < 300 )); do
    if zpty -r -t shell chunk; then all+=$chunk; else sleep 0.1; (( waited++ )); fi
  done
  all=${all//$'\e'\[[0-9;?]#[a-zA-Z]/}
  all=${all//$'\r'/}
  line=${${all##*LINE<}%%>END*}
  listed=${all%LINE<*}
}

# completes TYPED: types it, presses Tab, and leaves the result in $line and $listed.
completes() {
  zpty -w -n shell "$1"$'\t\C-x\C-r'
  read_answer
  zpty -w -n shell $'\C-u\C-x\C-r'
  local line listed
  read_answer
}

check() {
  (( checks++ ))
  if ! eval "$2"; then
    (( failures++ ))
    print -r -- "FAIL: [$1] $2"
    print -r -- "  line: [$line]"
    print -r -- "  list: [${listed//$'\n'/ | }]"
  fi
}

line= listed=
zpty -w -n shell $'\C-x\C-r'
read_answer # the end of the setup line above
completes 'pairsift -'
option_list=$listed
check 'pairsift -' '[[ $listed == *"--help "*"Print the usage listing on standard output"* ]]'
check 'pairsift -' '[[ $listed == *"--version "*"Print the version"* ]]'
for option description in \
  -a 'Find the Clock Offset and Pair Automatically' \
  -c 'Write the Pairs as CSV to Standard Output' \
  -e 'Use Capture Time from Exif rather than File Time' \
  -g 'Draw the Pairing as SVG to File' \
  -w 'Take the Range from the Folders' \
  -s 'Settle Doubts by Comparing the Previews' \
  -x 'Set Lone Files Aside rather than Deleting them' \
  -u 'Undo the Last Run'; do
  check 'pairsift -' "[[ \$listed == *\$'\\n'${(q)option}' '*'-- '${(q)description}* ]]"
done

completes 'pairsift -v -'
check 'pairsift -v -' '[[ $listed == *"Debug Output"* && $listed != *--help* && $listed != *--version* ]]'

# Folders after -lf and -rf (so no file stands in the way of Raw-), files after -g.
completes 'pairsift -lf '
check 'pairsift -lf ' '[[ $line == "pairsift -lf Raw-" ]]'
completes 'pairsift -d -rf Raw-R'
check 'pairsift -d -rf Raw-R' '[[ $line == "pairsift -d -rf Raw-Right/" ]]'
completes 'pairsift -g p'
check 'pairsift -g p' '[[ $line == "pairsift -g plan.svg " ]]'
completes 'pairsift -t '
check 'pairsift -t ' '[[ $line == "pairsift -t " && $listed != *plan.svg* ]]'

# Once the options are over nothing more is an option.
completes 'pairsift 1-10 -'
check 'pairsift 1-10 -' '[[ $listed != *"Debug Output"* ]]'

# Every option of the built binary is listed with the binary's own description.
"$binary" --help | while IFS= read -r usage_line; do
  if [[ $usage_line == (#b)'  '(-[^ :]##)(| value)': '(*)' ['* ]]; then
    check "$match[1] in the list" \
      "[[ \$option_list == *\$'\\n'${(q)match[1]}' '*'-- '${(q)match[3]}* || \
          \$option_list == *' '${(q)match[1]}'  -- '${(q)match[3]}* ]]"
  fi
done

print -r -- "$(( checks - failures )) passed, $failures failed"
(( failures == 0 ))
