#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian package in a configured build directory with cpack, and
# checks it: lintian finds no error and no warning, its control fields
# (dpkg-deb -I), the files it installs (dpkg-deb -c), the unpacked manuals
# and changelog, and the unpacked program (dpkg -x) run on a file and
# still hardened.
#
#   tests/package.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: tests/package.sh BUILD_DIR}
here=$(dirname "$0")

if ! command -v lintian >/dev/null; then
  echo "package: lintian not found (Debian package lintian)" >&2
  exit 1
fi

log=$build/package.log
{ cmake --build "$build" && (cd "$build" && cpack -G DEB); } >"$log" 2>&1 || { cat "$log"; exit 1; }

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb=$build/gravik_${version}_${arch}.deb
failed=0

# expect WHAT EXPECTED ACTUAL
expect() {
  if [ "$2" != "$3" ]; then
    failed=1
    printf 'package: %s differs\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3" >&2
  fi
}

# lintian, showing every tag it knows: an error or a warning fails. What it
# prints goes to standard error, but for its notice about running as root.
lintian --pedantic --display-info --display-experimental --fail-on error,warning "$deb" \
  >"$build/lintian.log" 2>&1 || failed=1
grep -v '^running with root privileges' "$build/lintian.log" >&2 || true

dpkg-deb -I "$deb" >/dev/null
for field in Package:gravik Version:"$version" Architecture:"$arch" Section:utils; do
  expect "field ${field%%:*}" "${field#*:}" "$(dpkg-deb -f "$deb" "${field%%:*}")"
done
expect "first line of Description" "print or check BLAKE2b checksums" \
  "$(dpkg-deb -f "$deb" Description | head -n 1)"
# The program needs nothing but the C library.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || expect "Depends" "libc6 (>= VERSION)" "$depends"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || expect "Maintainer" "a name" ""

# Mode, owner and path of every file; the info manual is there when
# makeinfo was found at configure time.
expected_files="-rwxr-xr-x root/root ./usr/bin/gravik
-rw-r--r-- root/root ./usr/share/bash-completion/completions/gravik
-rw-r--r-- root/root ./usr/share/doc/gravik/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/gravik/copyright
-rw-r--r-- root/root ./usr/share/fish/vendor_completions.d/gravik.fish"
if [ -f "$build/doc/toolkin.info" ]; then
  expected_files+="
-rw-r--r-- root/root ./usr/share/info/toolkin.info.gz"
fi
expected_files+="
-rw-r--r-- root/root ./usr/share/locale/de/LC_MESSAGES/toolkin.mo
-rw-r--r-- root/root ./usr/share/man/man1/gravik.1.gz
-rw-r--r-- root/root ./usr/share/zsh/vendor-completions/_gravik"
expect "file list" "$expected_files" \
  "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | LC_ALL=C sort -k 3)"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
printf 'abc' >"$root/a.txt"
expect "output of the unpacked program" \
  "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319  a.txt" \
  "$(cd "$root" && LC_ALL=C usr/bin/gravik -l 256 a.txt)"

# Stripped, it keeps all that hardening.sh looks for.
"$here/hardening.sh" "$root/usr/bin/gravik" >/dev/null || failed=1

# The compressed manuals are the ones built: same_as_built BUILT COMPRESSED
same_as_built() {
  gzip -dc "$2" | cmp -s - "$1" || expect "unpacked ${2#"$root"}" "$1 compressed" "other bytes"
}
same_as_built "$build/doc/gravik.1" "$root/usr/share/man/man1/gravik.1.gz"
if [ -f "$build/doc/toolkin.info" ]; then
  same_as_built "$build/doc/toolkin.info" "$root/usr/share/info/toolkin.info.gz"
  expect "node of the unpacked info manual" \
    "File: toolkin.info,  Node: gravik invocation,  Next: Index,  Prev: Top,  Up: Top" \
    "$(info -f "$root/usr/share/info/toolkin.info.gz" -n 'gravik invocation' -o - | head -n 1)"
fi
expect "first line of the changelog" "gravik ($version) unstable; urgency=medium" \
  "$(gzip -dc "$root/usr/share/doc/gravik/changelog.gz" | head -n 1)"

if ((failed)); then
  echo "package: $deb FAILED" >&2
  exit 1
fi
echo "package: $deb ok"
