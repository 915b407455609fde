# SPDX-License-Identifier: MIT
# fish completion for gravik: every option with its description from --help;
# file names for the operands, as fish offers by default.
complete -c gravik -s b -l binary -d 'read in binary mode'
complete -c gravik -s c -l check -d 'read checksums from the FILEs and check them'
complete -c gravik -l files0-from -r -F -d "read the FILEs' names from F, each ended by NUL; F of - reads them from standard input"
complete -c gravik -s j -l jobs -x -d 'hash on N threads at once (0: one per processor)'
complete -c gravik -l key-file -r -F -d 'hash with the key held in F (1 to 64 bytes)'
complete -c gravik -s l -l length -x -d 'digest length in bits; must not exceed the max for the blake2 algorithm and must be a multiple of 8'
complete -c gravik -l progress -d 'show progress on standard error when it is a terminal'
complete -c gravik -s r -l recursive -d 'hash every file beneath each directory FILE'
complete -c gravik -l tag -d 'create a BSD-style checksum'
complete -c gravik -s t -l text -d 'read in text mode (default)'
complete -c gravik -s z -l zero -d 'end each output line with NUL, not newline, and disable file name escaping'
complete -c gravik -l ignore-missing -d "don't fail or report status for missing files"
complete -c gravik -l quiet -d "don't print OK for each successfully verified file"
complete -c gravik -l status -d "don't output anything, status code shows success"
complete -c gravik -l strict -d 'exit non-zero for improperly formatted checksum lines'
complete -c gravik -s w -l warn -d 'warn about improperly formatted checksum lines'
complete -c gravik -l help -d 'display this help and exit'
complete -c gravik -l version -d 'output version information and exit'
