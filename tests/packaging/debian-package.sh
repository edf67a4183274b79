#!/bin/sh
# debian-package.sh BUILD_DIR WORK_DIR VERSION
# Makes the Debian package of the build with CPack and holds it to Debian's rules: lintian finds
# no error and no warning (an override only with its reason, packaging/debian/lintian-overrides)
# and no missing hardening; the documentation, the copyright and the changelog are where Debian
# keeps them.
set -u
build=$1
work=$2
version=$3
. "$(dirname "$0")/../support/checks.sh"

rm -rf "$work"
mkdir -p "$work"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1)
check "cpack" 0 $?
deb=$(ls "$work"/kimset_"$version"-*.deb 2>/dev/null)
check "the package" yes "$([ -f "$deb" ] && echo yes)"

lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.log" 2>/dev/null
check "lintian finds no error or warning" "0 " "$? $(grep '^[EW]:' "$work/lintian.log")"
check "lintian finds the hardening of every program" "" "$(grep hardening- "$work/lintian.log")"

files=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for file in copyright changelog.Debian.gz HINWEISE.txt; do
    check "$file in the documentation folder" yes \
        "$(printf '%s\n' "$files" | grep -qx "./usr/share/doc/kimset/$file" && echo yes)"
done
check "no other documentation folder" "" "$(printf '%s\n' "$files" | grep '^\./usr/share/doc/' |
    grep -v '^\./usr/share/doc/\(kimset/.*\)\?$')"
checks_done
