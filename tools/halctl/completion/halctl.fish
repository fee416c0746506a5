# fish completion for halctl: the words that halctl's bash completion offers
# (subcommands, options, their listed values, the words of an action), asked
# from bash, so both shells offer the same words from halctl's own --help
# texts. The bash completion lies where halctl's installation puts it beside
# this file: <prefix>/share/fish/vendor_completions.d/halctl.fish and
# <prefix>/share/bash-completion/completions/halctl.

set -g __halctl_bash_completion (dirname (dirname (dirname (status current-filename))))/bash-completion/completions/halctl

# The words for the command line being completed, one per line.
function __halctl_words
    bash -c '. "$1" || exit; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _halctl && printf "%s\n" "${COMPREPLY[@]}"' halctl $__halctl_bash_completion \
        (commandline -opc) (commandline -ct) 2>/dev/null
end

complete -c halctl -f -a '(__halctl_words)'
