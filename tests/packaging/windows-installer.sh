#!/bin/sh
# The installer CPack makes of the Windows build, used as a user would, under Wine on the X
# server of $DISPLAY in a Wine prefix of its own (the tests' prefix has no display): it carries
# our icon and a German version resource and opens its German window; installed silently with
# the desktop shortcut, it puts the files into C:\Program Files\KimSet, a Start-menu folder
# "KimSet" and an entry in Programs and Features; each shortcut, started as a click starts it,
# opens the window; a second run replaces the installation; the uninstaller leaves the files
# and the registry as they were before.
# windows-installer.sh WINE-RUN PREFIX BUILD-DIR PACKAGE-NAME VERSION ICON
set -u
wine_run=$1
prefix=$2
build=$3
name=$4
version=$5
icon=$6
here=$(dirname "$0")
. "$here/../support/checks.sh"
run="$wine_run $prefix"
export WINEPREFIX="$prefix"

scratch=$(mktemp -d)
cleanup() {
    wineserver -k >/dev/null 2>&1
    rm -rf "$scratch"
}
trap cleanup EXIT
(cd "$scratch" && cpack -G NSIS --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1)
check "cpack" 0 $?
installer=$scratch/$name.exe
check "the installer" yes "$([ -f "$installer" ] && echo yes)"

# Our icon, image for image.
images() {
    rm -rf "$scratch/images" && mkdir "$scratch/images" && icotool -x -o "$scratch/images" "$1" &&
        for png in "$scratch/images"/*.png; do
            echo "${png##*_} $(md5sum <"$png" | cut -c1-32)"
        done | sort | tr '\n' ' '
}
wrestool -x --type=14 "$installer" >"$scratch/installer.ico"
check "the installer's icon is KimSet's" "$(images "$icon")" "$(images "$scratch/installer.ico")"
wrestool -x --raw --type=16 "$installer" >"$scratch/version.res"
check "the installer's version resource" "FileVersion(fixed)=$version|ProductVersion(fixed)=$version|\
[040704e4] FileDescription=Installation von KimSet $version|[040704e4] FileVersion=$version|\
[040704e4] ProductName=KimSet|[040704e4] ProductVersion=$version|" \
    "$(python3 "$here/version_info.py" "$scratch/version.res" | tr '\n' '|')"

# A fresh prefix, served by one server for the whole test.
rm -rf "$prefix"
mkdir -p "$prefix"
wineserver -p >/dev/null 2>&1 </dev/null
$run wineboot --init >/dev/null 2>&1 </dev/null
c=$prefix/drive_c
installed=$c/Program\ Files/KimSet
menu=$c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/KimSet
desktop=$c/users/Public/Desktop
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KimSet'
# What Wine has before the installation: every file (its temporary folders aside, where
# Windows too leaves an uninstaller's copy until the next start) and the registry's software.
state() {
    (cd "$c" && find . ! -ipath '*/temp/*' | LC_ALL=C sort)
    $run reg query 'HKLM\Software' /s 2>&1 | tr -d '\r' | without_network_cards
    $run reg query 'HKCU\Software' /s 2>&1 | tr -d '\r'
}
# The keys of the network cards, which Wine fills in when a program first asks for them.
without_network_cards() {
    awk '/^HKEY_/ { skip = index($0, "\\NetworkCards\\") > 0 } !skip'
}
state >"$scratch/before"

# Waits up to 60 s for a window of that title.
window() {
    timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" >/dev/null 2>&1 && echo shown
}
# The installer's own window, German.
$run "$installer" >/dev/null 2>&1 &
check "the installer's window is German" shown "$(window "Installation von KimSet")"
$run taskkill /f /im "$name.exe" >/dev/null 2>&1
wait

$run "$installer" /S /DESKTOP >/dev/null 2>&1
check "the silent installation" 0 $?
check "the installed files" "Deinstallieren.exe HINWEISE.txt KimSet.exe LICENSE.txt LIESMICH.txt \
Lizenzen Lizenzen/Apache-2.0.txt Lizenzen/gcc-runtime.txt Lizenzen/mingw-w64.txt kimset-cli.exe \
kimset-make-demo-data.exe " "$(cd "$installed" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')"
check "the Start-menu folder" "KimSet.lnk LIESMICH.lnk " "$(ls "$menu" | tr '\n' ' ')"
check "the desktop shortcut" yes "$([ -f "$desktop/KimSet.lnk" ] && echo yes)"
check "the installed kimset-cli.exe runs" "kimset-cli $version" \
    "$($run 'C:\Program Files\KimSet\kimset-cli.exe' --version 2>&1 | tr -d '\r')"

# Programs and Features: name, version, our icon, the size, how to uninstall.
value() {
    $run reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
check "DisplayName" KimSet "$(value DisplayName)"
check "DisplayVersion" "$version" "$(value DisplayVersion)"
check "DisplayIcon" 'C:\Program Files\KimSet\KimSet.exe,0' "$(value DisplayIcon)"
check "UninstallString" '"C:\Program Files\KimSet\Deinstallieren.exe"' "$(value UninstallString)"
size=$(($(value EstimatedSize)))
installed_size=$(du -sk "$installed" | cut -f1)
check "EstimatedSize is the installation's size in KiB" yes \
    "$([ "$size" -gt $((installed_size * 9 / 10)) ] && [ "$size" -lt $((installed_size * 11 / 10)) ] && echo yes)"

# A click on a shortcut: the shell resolves it and starts what it names, and the window
# appears. Asked to close (taskkill fails once no KimSet.exe is left), the program ends.
start_shortcut() {
    $run start /unix "$1" >"$scratch/start.log" 2>&1
    check "the shell starts $2" "0 " "$? $(cat "$scratch/start.log")"
    check "$2 opens the window" shown "$(window Form1)"
    i=0
    while [ "$i" -lt 100 ] && $run taskkill /im KimSet.exe >/dev/null 2>&1; do
        sleep 0.2
        i=$((i + 1))
    done
    check "KimSet.exe started from $2 ends when asked to" yes "$([ "$i" -lt 100 ] && echo yes)"
}
start_shortcut "$menu/KimSet.lnk" "the Start-menu entry"
start_shortcut "$desktop/KimSet.lnk" "the desktop shortcut"

# A second run replaces the installation: one entry, the programs in place.
$run "$installer" /S >/dev/null 2>&1
check "the second installation" 0 $?
check "one entry in Programs and Features after it" 1 \
    "$($run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
        tr -d '\r' | grep -c 'DisplayName *REG_SZ *KimSet$')"
check "KimSet.exe after the second installation" yes "$([ -f "$installed/KimSet.exe" ] && echo yes)"

# The uninstaller goes on from a copy of itself; it is waited for up to 20 s.
$run 'C:\Program Files\KimSet\Deinstallieren.exe' /S >/dev/null 2>&1
i=0
while [ "$i" -lt 100 ] && { [ -e "$installed" ] || $run reg query "$key" >/dev/null 2>&1; }; do
    sleep 0.2
    i=$((i + 1))
done
state >"$scratch/after"
check "after uninstalling, files and registry as before" "" \
    "$(diff "$scratch/before" "$scratch/after")"

checks_done
