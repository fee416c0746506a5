# bash completion for halctl: subcommands, options and their listed values.
#
# The words come from halctl's own --help texts (the command being completed,
# at the depth of its subcommand), so the completion knows every command the
# installed halctl knows. Each text is asked for once per shell.

declare -gA _halctl_help_cache

# _halctl_help PROGRAM [SUBCOMMAND...]: the --help text of that command.
_halctl_help() {
  local key="$*"
  if [[ -z ${_halctl_help_cache[$key]+set} ]]; then
    _halctl_help_cache[$key]=$(env -u WINSIM_MACHINE "$@" --help 2>/dev/null)
  fi
  printf '%s\n' "${_halctl_help_cache[$key]}"
}

# _halctl_section HELP SECTION: the entry lines of one section of a help text
# ("Options", "Positionals", "Subcommands"), continuation lines left out.
_halctl_section() {
  local line in_section=0
  while IFS= read -r line; do
    if [[ $line == "$2:" ]]; then
      in_section=1
    elif [[ $line != " "* ]]; then
      in_section=0
    elif ((in_section)) && [[ $line =~ ^\ \ [^\ ] ]]; then
      printf '%s\n' "$line"
    fi
  done <<<"$1"
}

# _halctl_choices ENTRY: the values a help entry lists (TEXT:{a,b,c}).
_halctl_choices() {
  if [[ $1 =~ :\{([^}]*)\} ]]; then
    printf '%s\n' "${BASH_REMATCH[1]//,/ }"
  fi
}

_halctl() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  # `--machine=FILE` reaches us as three words: --machine, =, FILE.
  if [[ $cur == "=" ]]; then
    cur=""
  elif [[ $prev == "=" && COMP_CWORD -ge 2 ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  local program=${COMP_WORDS[0]/#\~/$HOME}
  local -a path=()
  local help i word sub options="" entry name names

  help=$(_halctl_help "$program")
  options+=$(_halctl_section "$help" Options)$'\n'
  # Walk the words typed so far down the subcommands they name.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    while read -r sub _; do
      if [[ -n $sub && $sub == "$word" ]]; then
        path+=("$word")
        help=$(_halctl_help "$program" "${path[@]}")
        # Options of the levels above stay valid below them.
        options+=$(_halctl_section "$help" Options)$'\n'
        break
      fi
    done <<<"$(_halctl_section "$help" Subcommands)"
  done

  # The value of an option: its listed choices, a path for a text that names
  # a file or directory, else nothing to offer.
  if [[ $prev == -* ]]; then
    while read -r entry; do
      read -r names _ <<<"$entry"
      [[ ",$names," == *",$prev,"* ]] || continue
      read -r _ name _ <<<"$entry"
      [[ $name =~ ^[A-Z] ]] || break
      local choices
      choices=$(_halctl_choices "$entry")
      if [[ -n $choices ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$choices" -- "$cur")
      elif [[ $name == TEXT* && $entry =~ file|director ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      else
        COMPREPLY=()
      fi
      return 0
    done <<<"$options"
  fi

  local words=""
  if [[ $cur == -* ]]; then
    while read -r names _; do
      [[ -n $names ]] && words+=" ${names//,/ }"
    done <<<"$options"
  else
    while read -r sub _; do
      words+=" $sub"
    done <<<"$(_halctl_section "$help" Subcommands)"
    while read -r entry; do
      words+=" $(_halctl_choices "$entry")"
    done <<<"$(_halctl_section "$help" Positionals)"
  fi
  # Each word once: the levels share options such as --help.
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur" | awk '!seen[$0]++')
  return 0
}

complete -F _halctl halctl
