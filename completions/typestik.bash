# bash completion for typestik: its options, the twelve letters, and for --catalog the catalogs
# (*.ORV, any case) without their extension, the folders on the way to them, and - for standard
# input. Installed as bash-completion/completions/typestik.

_typestik_catalogs() {
  local word=$1 name
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null
  for name in $(compgen -f -- "$word"); do
    if [[ -d $name ]]; then
      COMPREPLY+=("$name")
    elif [[ ${name,,} == *.orv ]]; then
      COMPREPLY+=("${name:0:${#name}-4}")
    fi
  done
  [[ -z $word || $word == - ]] && COMPREPLY+=(-)
}

_typestik() {
  local word=${COMP_WORDS[COMP_CWORD]} before=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  # --catalog=NAME arrives as three words when "=" breaks words, as it does by default.
  if [[ $word == = ]]; then
    before=${COMP_WORDS[COMP_CWORD-1]}
    word=
  elif [[ $before == = ]]; then
    before=${COMP_WORDS[COMP_CWORD-2]}
  fi
  case $before in
    -c | --catalog)
      _typestik_catalogs "$word"
      return
      ;;
    -l | --letter)
      mapfile -t COMPREPLY < <(compgen -W 'F T D G L O P N M S R Q' -- "$word")
      return
      ;;
    -o | --output)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$word")
      [[ -z $word || $word == - ]] && COMPREPLY+=(-)
      return
      ;;
  esac
  if [[ $word == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--catalog --letter --output --progress --help
      --version -c -l -o -h -V' -- "$word")
  fi
}

complete -F _typestik typestik
