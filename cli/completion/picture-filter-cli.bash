# bash completion for picture-filter-cli. The options come from the program itself
# (--completion-table), so that the list never differs from what it accepts.

_picture_filter_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    local program=${words[0]}
    __expand_tilde_by_ref program
    local table
    table=$("$program" --completion-table 2>/dev/null) || return

    # What the option before the word takes: a folder, a file, another value, or nothing.
    local names kind value help name takes=
    while IFS=$'\t' read -r names kind value help; do
        for name in $names; do
            [[ $name == "$prev" ]] && takes=$kind
        done
    done <<<"$table"
    case $takes in
        folder)
            _filedir -d
            return
            ;;
        file)
            _filedir
            return
            ;;
        value)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        local options
        options=$(cut -f1 <<<"$table")
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # The one argument: the picture folder.
    _filedir -d
} &&
    complete -F _picture_filter_cli picture-filter-cli
