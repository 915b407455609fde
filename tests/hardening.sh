#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks with readelf that a built program is hardened: a position-
# independent executable, bound at start-up with its relocations made
# read-only, with the stack protector and fortified library calls, and
# needing no shared library but the C library: an installed program must
# not depend on the C++ run-time library, which a use of it (a guarded
# static, a stream, an exception) would pull in.
#
#   tests/hardening.sh PROGRAM
set -euo pipefail
program=${1:?usage: tests/hardening.sh PROGRAM}

dynamic=$(readelf --dynamic --wide "$program")
segments=$(readelf --segments --wide "$program")
symbols=$(readelf --dyn-syms --wide "$program" | awk '{print $8}')
needed=$(awk '/\(NEEDED\)/ {print $NF}' <<<"$dynamic" | tr -d '[]' | sort -u | paste -sd ' ')
failed=0

# check WHAT PATTERN TEXT
check() {
  if grep -qE "$2" <<<"$3"; then
    echo "hardening: $1: yes"
  else
    echo "hardening: $1: NO" >&2
    failed=1
  fi
}
check "position-independent executable" 'FLAGS_1.*PIE' "$dynamic"
check "immediate binding" '\(FLAGS\).*BIND_NOW' "$dynamic"
check "read-only relocations" 'GNU_RELRO' "$segments"
check "stack protector" '^__stack_chk_fail@' "$symbols"
check "fortified calls" '^__[a-z]+_chk@' "$symbols"
check "only the C library needed (needs: $needed)" '^libc\.so\.6$' "$needed"
exit "$failed"
