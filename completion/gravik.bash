# bash completion for gravik: options, and file names for the operands.

_gravik()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local before_prev=
    ((COMP_CWORD >= 2)) && before_prev=${COMP_WORDS[COMP_CWORD - 2]}

    # No suggestion for the number of bits or of jobs, whether given as
    # "-l N", "--length N" or "--length=N" (which bash splits at the "=");
    # any abbreviation of --length starts with --l, and of --jobs with --j.
    if [[ $prev == -[lj] || $prev == --[lj]* || ($prev == = && $before_prev == --[lj]*) ]]; then
        COMPREPLY=()
        return
    fi

    # After "--" every word is a file name.
    local i options=true
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && options=false
    done
    if $options && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-b --binary -c --check -j --jobs= -l --length= --tag -t --text
            -z --zero --ignore-missing --quiet --status --strict -w --warn
            --help --version' -- "$cur"))
        [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace
        return
    fi
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _gravik gravik
