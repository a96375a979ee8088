# bash completion for plaintex-convert                                  -*- shell-script -*-
# The options are read from the program's own --help, so that they stay as its table has them;
# only the arguments that are not files are named here. A FILE may be a path through a QL medium
# or a zip archive of QL files (disk.img/docs/letter_doc, arch.zip/docs/letter.doc): past the
# image's name, its directories (a zip's folders) and Quill documents are offered, from the
# program's own --list.

# The paths through the medium image $1 of its directories (ending in /) and Quill documents:
# each name without its directory's prefix, as the converter takes them; its deleted documents
# too when $2 is --deleted, as the line asks for them.
_plaintex_convert_medium()
{
    plaintex-convert --list ${2:+"$2"} -- "$1" 2>/dev/null | awk -v image="$1" '
        NR == 1 { next }
        {
            line = substr($0, length(image) + 3)
            colon = index(line, ": ")
            entry = substr(line, 1, colon - 1)
            kind = substr(line, colon + 2)
            name = entry
            dir = ""
            at = index(entry, " in ")
            if (at > 0) {
                name = substr(entry, 1, at - 1)
                dir = substr(entry, at + 4)
            }
            path = name
            if (dir != "") {
                if (index(name, dir "_") == 1 && length(name) > length(dir) + 1)
                    name = substr(name, length(dir) + 2)
                path = paths[dir] "/" name
            }
            if (kind ~ /^directory,/) {
                paths[entry] = path
                if (at > 0) paths[substr(entry, 1, at - 1)] = path
                print image "/" path "/"
            } else if (kind ~ /^(deleted )?Quill document,/)
                print image "/" path
        }'
}

_plaintex_convert()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -o | --output-dir)
            _filedir -d
            return
            ;;
        -O | --output-file)
            _filedir
            return
            ;;
        --encoding)
            COMPREPLY=($(compgen -W 'utf-8 windows-1252' -- "$cur"))
            return
            ;;
        --to)
            COMPREPLY=($(compgen -W 'text html odt docx md pdf' -- "$cur"))
            return
            ;;
        --paper)
            COMPREPLY=($(compgen -W 'a4 letter' -- "$cur"))
            return
            ;;
        -j | --jobs)
            COMPREPLY=($(compgen -W "1 2 4 8 $(nproc 2>/dev/null)" -- "$cur"))
            return
            ;;
        --font)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(fc-list : family 2>/dev/null | cut -d, -f1 | sort -u)" -- "$cur"))
            return
            ;;
        -h | --help | --version)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    # Inside a medium: the longest part of the word before a / that is a file names the image.
    local image=$cur
    while [[ $image == */* ]]; do
        image=${image%/*}
        if [[ -f $image ]]; then
            local IFS=$'\n'
            local path
            COMPREPLY=()
            # One component at a time, as for folders.
            local deleted= word
            for word in "${words[@]}"; do [[ $word == --deleted ]] && deleted=--deleted; done
            for path in $(compgen -W "$(_plaintex_convert_medium "$image" $deleted)" -- "$cur"); do
                local rest=${path#"$cur"}
                rest=${rest%/}
                [[ -n $rest && $rest != */* ]] && COMPREPLY+=("$path")
            done
            [[ ${COMPREPLY-} == */ ]] && compopt -o nospace
            return
        fi
    done
    _filedir
} &&
    complete -F _plaintex_convert plaintex-convert

# ex: filetype=sh
