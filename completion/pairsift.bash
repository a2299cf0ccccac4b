# bash completion for pairsift                                   -*- shell-script -*-
# Installed as share/bash-completion/completions/pairsift, or sourced from a bashrc.

# Fills COMPREPLY with those of the caller's options (in the order of the usage listing) that
# begin with $1.
_pairsift_offer_options() {
  local option
  for option in "${options[@]}"; do
    [[ $option == "$1"* ]] && COMPREPLY+=("$option")
  done
}

# Completes the value of a value option: folders, a file, or nothing for a number or pattern.
_pairsift_offer_value() {
  local option=$1 cur=$2
  case $option in
    -lf | -rf)
      # compopt works only while bash is completing; a direct call (a test) goes without it.
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      ;;
    -g)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
  esac
}

_pairsift() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local -a options=('-?' -h -a -c -d -e -f -g -i -lf -l -n -p -pr -rf -r -t -v -w -s -x -u)
  local value_options=" -g -lf -p -rf -t " known=" ${options[*]} "
  COMPREPLY=()
  # The scanner reads options only at the front, ignoring letter case when nothing matches
  # exactly; its first word without a leading '-' (the range) ends them, and so does an option
  # it does not know. A value option takes the next word whatever it looks like.
  local index=1 word
  while ((index < COMP_CWORD)); do
    word=${COMP_WORDS[index]}
    if ((index == 1)) && [[ $word == --help || $word == --version ]]; then
      return 0 # nothing after them is read
    fi
    word=${word,,}
    if [[ $value_options == *" $word "* ]]; then
      if ((index + 1 == COMP_CWORD)); then
        _pairsift_offer_value "$word" "$cur"
        return 0
      fi
      ((index += 2))
      continue
    fi
    [[ $word == -* && $known == *" $word "* ]] || return 0
    ((index += 1))
  done
  [[ $cur == -* ]] || return 0
  _pairsift_offer_options "$cur"
  # --help and --version mean something only as the first argument.
  if ((COMP_CWORD == 1)); then
    local long
    for long in --help --version; do
      [[ $long == "$cur"* ]] && COMPREPLY+=("$long")
    done
  fi
  return 0
}

complete -F _pairsift pairsift
