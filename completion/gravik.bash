# SPDX-License-Identifier: MIT
# bash completion for gravik: options, and file names for the operands.
#
# Candidates are read line by line with mapfile, never through an unquoted
# expansion, so a file name is neither split nor taken as a pattern; and
# only file names are quoted as file names, so --length= stays as it is.

# Whether a word is --length or --jobs, or an abbreviation that names it.
_gravik_takes_number()
{
    [[ ($1 == --l* && --length == "$1"*) || ($1 == --j* && --jobs == "$1"*) ]]
}

# Whether a word is --files0-from or --key-file, or an abbreviation that
# names it.
_gravik_takes_file()
{
    [[ ($1 == --f* && --files0-from == "$1"*) || ($1 == --k* && --key-file == "$1"*) ]]
}

# File names that start as the word given.
_gravik_files()
{
    compopt -o filenames
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

_gravik()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local before_prev=
    ((COMP_CWORD >= 2)) && before_prev=${COMP_WORDS[COMP_CWORD - 2]}
    # Right after "--files0-from=" or "--length=", bash hands over the "="
    # as the word; the word completed is the empty one after it.
    if [[ $cur == = ]]; then
        before_prev=$prev
        prev==
        cur=
    fi

    # No suggestion for the number of bits or of jobs: after -l or -j
    # (alone or ending a group of flags such as -cl), after --length or
    # --jobs or any abbreviation of them down to --l and --j, and after
    # "--length=" or "--jobs=", which bash splits into the option and "=".
    local takes_number='^-[bcrtwz]*[jl]$'
    if [[ $prev =~ $takes_number ]] || _gravik_takes_number "$prev" ||
        { [[ $prev == = ]] && _gravik_takes_number "$before_prev"; }; then
        COMPREPLY=()
        return
    fi
    # The file of names or of the key after --files0-from or --key-file, or
    # after "--files0-from=" or "--key-file=", is a file name even when it
    # starts with a hyphen, as "-" does.
    if _gravik_takes_file "$prev" || { [[ $prev == = ]] && _gravik_takes_file "$before_prev"; }; then
        _gravik_files "$cur"
        return
    fi

    # After "--" every word is a file name.
    local i options=true
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && options=false
    done
    if $options && [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-b --binary -c --check --files0-from= -j --jobs=
            --key-file= -l --length= --progress -r --recursive --tag -t --text -z --zero
            --ignore-missing --quiet --status --strict -w --warn --help --version' -- "$cur")
        [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace
        return
    fi
    _gravik_files "$cur"
}
complete -F _gravik gravik
