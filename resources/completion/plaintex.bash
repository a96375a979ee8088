# bash completion for plaintex                                          -*- shell-script -*-
# The desktop program takes files, --help and --version, and nothing else.

_plaintex()
{
    local cur prev words cword
    _init_completion || return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
        return
    fi
    _filedir
} &&
    complete -F _plaintex plaintex

# ex: filetype=sh
