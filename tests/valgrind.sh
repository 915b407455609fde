#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a representative set of command lines under valgrind's memory
# checker: generation in both line forms and from standard input, with an
# escaped name, a passing check, a failing list (mismatch, missing file,
# improper line) and failing operands with a long quoted name, these two
# also with workers hashing ahead, a refused option, a walked tree with and
# without directories listed ahead, and names read from a file. Every run
# must be free of memory errors and leaks and give the expected output and
# exit status; digests come from Python's hashlib.
#
#   tests/valgrind.sh [GRAVIK]        default: build/release/gravik
#
# The binary must be built without sanitizers, which valgrind cannot run.
set -euo pipefail
cd "$(dirname "$0")/.."

gravik=$(realpath "${1:-build/release/gravik}")
[ -x "$gravik" ] || { echo "valgrind.sh: no program at $gravik" >&2; exit 1; }
if grep -qa __asan_init "$gravik"; then
  echo "valgrind.sh: $gravik is built with AddressSanitizer; give a plain build" >&2
  exit 1
fi
command -v valgrind >/dev/null || { echo "valgrind.sh: valgrind is not installed" >&2; exit 1; }

# Messages and quotes as the C locale has them.
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Valgrind's own exit status for an error, apart from the program's 0 and 1.
valgrind_error=125
passed=0
failed=0

digest() {
  python3 -c 'import hashlib, sys
print(hashlib.blake2b(open(sys.argv[1], "rb").read(), digest_size=int(sys.argv[2])).hexdigest())' \
    "$1" "${2:-64}"
}

# check_run NAME STATUS STDOUT STDERR STDIN ARG...
check_run() {
  local name=$1 status=$2 out=$3 err=$4 input=$5
  shift 5
  local got=0
  printf '%s' "$input" >stdin
  valgrind --quiet --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=$valgrind_error \
    --log-file=valgrind.log "$gravik" "$@" <stdin >stdout 2>stderr || got=$?
  local problems=()
  ((got == valgrind_error)) && problems+=("memory errors or leaks")
  ((got != valgrind_error && got != status)) && problems+=("exit status $got, not $status")
  [ "$(cat stdout; echo .)" = "$out." ] || problems+=("standard output differs")
  [ "$(cat stderr; echo .)" = "$err." ] || problems+=("standard error differs")
  if ((${#problems[@]} == 0)); then
    passed=$((passed + 1))
    return
  fi
  failed=$((failed + 1))
  echo "FAILED $name: ${problems[*]}"
  echo "--- valgrind"; cat valgrind.log
  echo "--- standard output"; cat stdout
  echo "--- standard error"; cat stderr
}

printf 'abc' >a
head -c 100000 /dev/urandom >b
odd=$'back\\slash\nnew line'
printf 'x' >"$odd"
long=$(printf 'n%.0s' {1..100})/$(printf 'n%.0s' {1..100})/$(printf 'n%.0s' {1..100})
mkdir dir
g=$gravik

check_run "plain lines" 0 "$(digest a)  a
$(digest b)  b
" "" "" a b
check_run "tag line of standard input" 0 "BLAKE2b-256 (-) = $(digest a 32)
" "" "abc" --tag -l 256
check_run "escaped name" 0 "\\$(digest "$odd" 1) *back\\\\slash\\nnew line
" "" "" -b -l 8 "$odd"

printf '%s  a\nBLAKE2b-256 (b) = %s\n\\%s  back\\\\slash\\nnew line\n' \
  "$(digest a)" "$(digest b 32)" "$(digest "$odd")" >sums
check_run "passing check" 0 "a: OK
b: OK
\\back\\\\slash\\nnew line: OK
" "" "" -c sums

printf '%s  a\n%s  gone\nnot a checksum line\n' "$(digest b)" "$(digest a)" >bad
for jobs in 1 4; do
  check_run "failing list, -j $jobs" 1 "a: FAILED
gone: FAILED open or read
" "$g: gone: No such file or directory
$g: bad: 3: improperly formatted BLAKE2b checksum line
$g: WARNING: 1 line is improperly formatted
$g: WARNING: 1 listed file could not be read
$g: WARNING: 1 computed checksum did NOT match
" "" -j $jobs -c -w bad
done
check_run "failing list from standard input" 1 "" \
  "$g: 'standard input': no properly formatted checksum lines found
" "# only a comment" -c --status

for jobs in 1 4; do
  check_run "failing operands, -j $jobs" 1 "$(digest a)  a
$(digest a)  -
" "$g: $long: No such file or directory
$g: 'no such': No such file or directory
$g: dir: Is a directory
" "abc" -j $jobs "$long" "no such" dir a -
done
check_run "refused length" 1 "" "$g: invalid length: '12'
$g: length is not a multiple of 8
" "" -l 12 a

mkdir -p t/sub/deeper t/empty
printf 'abc' >t/x
cp b t/sub/y
printf 'x' >t/sub/deeper/z
walked="$(digest t/sub/deeper/z 1)  t/sub/deeper/z
$(digest t/sub/y 1)  t/sub/y
$(digest t/x 1)  t/x
"
check_run "a walked tree" 0 "$walked" "" "" -r -l 8 t
check_run "a walked tree, directories read ahead" 0 "$walked" "" "" -r -j 3 -l 8 t
printf 'a\0\0b' >names
check_run "names read from a file" 1 "$(digest a 1)  a
$(digest b 1)  b
" "$g: names:2: empty file name
" "" -l 8 --files0-from=names

echo "valgrind: $passed passed, $failed failed"
((failed == 0))
