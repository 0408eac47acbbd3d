# fish completion for picture-filter-cli. The options come from the program itself
# (--completion-table), so that the list never differs from what it accepts.

# The one argument: the picture folder.
complete -c picture-filter-cli -f -a '(__fish_complete_directories (commandline -ct))'

for line in (command picture-filter-cli --completion-table 2>/dev/null)
    set -l fields (string split \t -- $line)
    set -l flags
    for name in (string split ' ' -- $fields[1])
        if string match -q -- '--*' $name
            set -a flags -l (string sub -s 3 -- $name)
        else
            set -a flags -s (string sub -s 2 -- $name)
        end
    end
    switch $fields[2]
        case folder
            set -a flags -x -a '(__fish_complete_directories (commandline -ct))'
        case file
            set -a flags -r -F
        case value
            set -a flags -x
    end
    complete -c picture-filter-cli $flags -d $fields[4]
end
