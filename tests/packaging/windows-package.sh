#!/bin/sh
# The Windows delivery as CPack makes it from the Windows build: the zip holds the
# programs and LIESMICH.txt (Windows line ends) side by side, each program starts
# under Wine; the NSIS installer (where makensis made one) installs them silently,
# with a Start-menu entry and an uninstaller that takes everything away again.
# windows-package.sh WINE-RUN PREFIX CMAKE BUILD-DIR PACKAGE-NAME
set -u
run="$1 $2"
prefix=$2
cmake=$3
build=$4
name=$5
. "$(dirname "$0")/../support/checks.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1)
check "cpack" 0 $?
zip=$scratch/$name.zip
check "the zip" yes "$([ -f "$zip" ] && echo yes)"
mkdir "$scratch/zip"
(cd "$scratch/zip" && "$cmake" -E tar xf "$zip")
for file in kimset-cli.exe kimset-make-demo-data.exe LIESMICH.txt HINWEISE.txt; do
    check "$file in the zip" yes "$([ -f "$scratch/zip/$name/$file" ] && echo yes)"
done
check "LIESMICH.txt has Windows line ends" yes \
    "$(head -n 1 "$scratch/zip/$name/LIESMICH.txt" | od -c | grep -q '\\r  \\n' && echo yes)"
check "kimset-cli.exe from the zip runs" "kimset-cli 1.0.0.0" \
    "$($run "$scratch/zip/$name/kimset-cli.exe" --version 2>&1 | tr -d '\r')"
$run "$scratch/zip/$name/kimset-make-demo-data.exe" --help >/dev/null 2>&1
check "kimset-make-demo-data.exe from the zip runs" 0 $?

installer=$scratch/$name.exe
if [ -f "$installer" ]; then
    target='C:\KimSetTest'
    installed="$prefix/drive_c/KimSetTest"
    # (NSIS reads /D= unquoted, so the folder has no blank.)
    $run "$installer" /S "/D=$target" >/dev/null 2>&1
    check "the installer" 0 $?
    for file in kimset-cli.exe kimset-make-demo-data.exe LIESMICH.txt Uninstall.exe; do
        check "$file installed" yes "$([ -f "$installed/$file" ] && echo yes)"
    done
    check "a Start-menu entry" yes \
        "$(find "$prefix/drive_c" -ipath '*Start Menu/Programs/KimSet*/LIESMICH.lnk' | grep -q . && echo yes)"
    check "the installed kimset-cli.exe runs" "kimset-cli 1.0.0.0" \
        "$($run "$target\\kimset-cli.exe" --version 2>&1 | tr -d '\r')"
    $run "$target\\Uninstall.exe" /S >/dev/null 2>&1
    # The uninstaller goes on from a copy of itself; it is waited for up to 20 s.
    i=0
    while [ "$i" -lt 200 ] && [ -e "$installed/kimset-cli.exe" ]; do
        sleep 0.1
        i=$((i + 1))
    done
    check "uninstalled" no "$([ -e "$installed/kimset-cli.exe" ] && echo yes || echo no)"
fi

checks_done
