#compdef halctl
# zsh completion for halctl: the words that halctl's bash completion offers
# (subcommands, options, their listed values, the words of an action), asked
# from bash, so both shells offer the same words from halctl's own --help
# texts. The bash completion lies where halctl's installation puts it beside
# this file: <prefix>/share/zsh/site-functions/_halctl and
# <prefix>/share/bash-completion/completions/halctl.

typeset -g _halctl_bash_completion=${${(%):-%x}:A:h:h:h}/bash-completion/completions/halctl

# _halctl_words: the words for the command line being completed ($words up to
# $CURRENT), one per line.
_halctl_words() {
  bash -c '. "$1" || exit; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _halctl && printf "%s\n" "${COMPREPLY[@]}"' halctl "$_halctl_bash_completion" \
    "${(@)words[1,CURRENT]}" 2>/dev/null
}

_halctl() {
  local -a replies
  replies=(${(f)"$(_halctl_words)"})
  compadd -- "${replies[@]}"
}

_halctl "$@"
