#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian package in a configured build directory with cpack, and
# checks it: lintian finds no error and no warning, its control fields
# (dpkg-deb -I), the files it installs (dpkg-deb -c), the unpacked manuals
# and changelog, and the unpacked program (dpkg -x) run on a file and
# still hardened; and that a second build of the same source, in a build
# directory of its own configured as the first, gives the same bytes.
#
#   tests/package.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: tests/package.sh BUILD_DIR}
here=$(dirname "$0")
source=$(cd "$here/.." && pwd)

if ! command -v lintian >/dev/null; then
  echo "package: lintian not found (Debian package lintian)" >&2
  exit 1
fi

# make_package BUILD_DIR
make_package() {
  local log=$1/package.log
  { cmake --build "$1" && (cd "$1" && cpack -G DEB); } >"$log" 2>&1 || { cat "$log"; exit 1; }
}
make_package "$build"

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
again=$(mktemp -d)
trap 'rm -rf "$root" "$again"' EXIT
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
# An entry for every release in NEWS.md, newest first.
expect "the changelog's entries" \
  "$(sed -n 's/^## \([0-9][^ ]*\) (.*)$/gravik (\1) unstable; urgency=medium/p' "$source/NEWS.md")" \
  "$(gzip -dc "$root/usr/share/doc/gravik/changelog.gz" | grep '^gravik (')"

# Every file and member has the caller's SOURCE_DATE_EPOCH for its time;
# without one, the time of the commit checked out, or outside a checkout
# the day of the release in NEWS.md.
if [ -n "${SOURCE_DATE_EPOCH+set}" ]; then
  epoch=$SOURCE_DATE_EPOCH
elif [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$source" ]; then
  epoch=$(git -C "$source" log -1 --format=%ct)
else
  epoch=$(date -u -d "$(sed -n "s/^## $version (\(.*\))$/\1/p" "$source/NEWS.md")" +%s)
fi
expect "file times" "$(TZ=UTC0 date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" \
  "$(for part in --fsys-tarfile --ctrl-tarfile; do
       dpkg-deb "$part" "$deb" | TZ=UTC0 tar -tv --full-time | awk '{print $4, $5}'
     done | sort -u)"
expect "times of the archive's members" \
  "$(TZ=UTC0 LC_ALL=C date -d "@$epoch" '+%b %e %H:%M %Y' | awk '{print $1, $2, $3, $4}')" \
  "$(TZ=UTC0 LC_ALL=C ar tv "$deb" | awk '{print $4, $5, $6, $7}' | sort -u)"

# The same source built again elsewhere, with the first build's settings.
settings=()
while IFS= read -r entry; do
  settings+=("-D$entry")
done < <(grep -E '^(CMAKE_BUILD_TYPE|CMAKE_INSTALL_PREFIX|CMAKE_CXX_COMPILER|CMAKE_[A-Z_]*FLAGS[A-Z_]*|GRAVIK_[A-Z_]+):[A-Z]+=' \
           "$build/CMakeCache.txt")
generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build/CMakeCache.txt")
cmake -S "$source" -B "$again" -G "$generator" -DBUILD_TESTING=OFF "${settings[@]}" \
  >"$build/package-again.log" 2>&1 || { cat "$build/package-again.log"; exit 1; }
make_package "$again"
cmp -s "$deb" "$again/${deb##*/}" ||
  expect "package built again in $again" "the bytes of $deb" "other bytes"

if ((failed)); then
  echo "package: $deb FAILED" >&2
  exit 1
fi
echo "package: $deb ok"
