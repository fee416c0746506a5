# bash completion for halctl: subcommands, options and their listed values.
#
# The words come from halctl's own --help texts (the command being completed,
# at the depth of its subcommand), so the completion knows every command the
# installed halctl knows. Each text is asked for once per shell. What a help
# text offers:
#  - the entries of "Subcommands:";
#  - the values an option or a positional lists as TEXT:{a,b,c}, or as a
#    name list in its description, "... a name (a, b, c)";
#  - the words of an action grammar, a positional whose description lists
#    its forms separated by ";": `status (default); volume [get | set
#    PERCENT | up [STEP]]; mute speaker|microphone [get|on|off]`, where
#    "a|b" is one word of several, " | " separates whole forms, [...] is
#    optional and upper-case words are values typed freely.
#
# zsh and fish use this completion through bash (halctl.zsh, halctl.fish).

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

# _halctl_names ENTRY: the names an entry's description lists as
# "a name (a, b, c)".
_halctl_names() {
  if [[ $1 =~ name\ \(([^\)]*)\) ]]; then
    printf '%s\n' "${BASH_REMATCH[1]//,/}"
  fi
}

# _halctl_grammar GRAMMAR [WORD...]: the literal words that may follow the
# words typed so far in an action grammar (see above).
_halctl_grammar() {
  local grammar=$1
  shift
  # Comments in parentheses go; the forms become alternatives.
  grammar=$(sed -e 's/([^)]*)//g' -e 's/;/ | /g' -e 's/\[/ [ /g' -e 's/\]/ ] /g' \
    -e 's/ | / || /g' <<<"$grammar")
  awk -v typed="$*" -v grammar="$grammar" '
    # The grammar as every sequence of words it allows, one per line, words
    # separated by spaces (a word may be "a|b", a choice of words).
    function join(a, b) { return a == "" ? b : b == "" ? a : a " " b }
    function product(x, y,   xs, ys, nx, ny, i, j, out, first) {
      nx = split(x, xs, "\n"); if (nx == 0) { nx = 1; xs[1] = "" }
      ny = split(y, ys, "\n"); if (ny == 0) { ny = 1; ys[1] = "" }
      out = ""; first = 1
      for (i = 1; i <= nx; i++)
        for (j = 1; j <= ny; j++) {
          out = first ? join(xs[i], ys[j]) : out "\n" join(xs[i], ys[j])
          first = 0
        }
      return out
    }
    function alternatives(   out) {
      out = sequence()
      while (p <= n && tok[p] == "||") { p++; out = out "\n" sequence() }
      return out
    }
    function sequence(   out, item) {
      out = ""
      while (p <= n && tok[p] != "||" && tok[p] != "]") {
        if (tok[p] == "[") { p++; item = "\n" alternatives(); p++ }
        else item = tok[p++]
        out = product(out, item)
      }
      return out
    }
    # Whether the typed word w fits the grammar word g.
    function fits(w, g,   choices, k, m) {
      if (g ~ /^[A-Z]/) return 1
      m = split(g, choices, "|")
      for (k = 1; k <= m; k++) if (choices[k] == w) return 1
      return 0
    }
    BEGIN {
      n = split(grammar, tok, " "); p = 1
      nseq = split(alternatives(), seqs, "\n")
      ntyped = split(typed, words, " ")
      for (s = 1; s <= nseq; s++) {
        len = split(seqs[s], items, " ")
        if (len <= ntyped) continue
        ok = 1
        for (i = 1; i <= ntyped && ok; i++) ok = fits(words[i], items[i])
        if (!ok || items[ntyped + 1] ~ /^[A-Z]/) continue
        m = split(items[ntyped + 1], next_words, "|")
        for (k = 1; k <= m; k++) if (!seen[next_words[k]]++) print next_words[k]
      }
    }'
}

# _halctl_takes_value OPTION OPTIONS: whether the option is followed by a value
# (its entry names a type).
_halctl_takes_value() {
  local entry names name
  while read -r entry; do
    read -r names name _ <<<"$entry"
    if [[ ",$names," == *",$1,"* ]]; then
      [[ $name =~ ^[A-Z] ]]
      return
    fi
  done <<<"$2"
  return 1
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
  local -a path=() positional=()
  local help i word sub options="" entry name names matched

  help=$(_halctl_help "$program")
  options+=$(_halctl_section "$help" Options)$'\n'
  # Walk the words typed so far down the subcommands they name.
  # The words that are no subcommand, option or option value are the
  # command's positionals.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    matched=0
    while read -r sub _; do
      if [[ -n $sub && $sub == "$word" ]]; then
        path+=("$word")
        positional=()
        matched=1
        help=$(_halctl_help "$program" "${path[@]}")
        # Options of the levels above stay valid below them.
        options+=$(_halctl_section "$help" Options)$'\n'
        break
      fi
    done <<<"$(_halctl_section "$help" Subcommands)"
    if ((matched)); then
      continue
    elif [[ $word == -* ]]; then
      [[ $word != *=* ]] && _halctl_takes_value "$word" "$options" && ((i++))
    elif [[ $word != "=" ]]; then
      positional+=("$word")
    fi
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
      choices=$(_halctl_choices "$entry")$(_halctl_names "$entry")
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
      if [[ $entry =~ ^[^\ ]+\ TEXT\ \.\.\.\ +(.*\;.*)$ ]]; then
        words+=" $(_halctl_grammar "${BASH_REMATCH[1]}" "${positional[@]}")"
      else
        words+=" $(_halctl_choices "$entry")"
      fi
    done <<<"$(_halctl_section "$help" Positionals)"
  fi
  # Each word once: the levels share options such as --help.
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur" | awk '!seen[$0]++')
  return 0
}

complete -F _halctl halctl
