#!/bin/sh
# The installer CPack makes of the Windows build, used as a user would, under Wine on the X
# server of $DISPLAY in a Wine prefix of its own (the tests' prefix has no display): it carries
# our icon and a German version resource; its German wizard, taken with Enter, puts the files
# into C:\Program Files\KimSet and a Start-menu folder "KimSet" and starts KimSet from its last
# page; a second, silent run with the desktop shortcut replaces it and leaves one entry in
# Programs and Features; each shortcut, started as a click starts it, opens the window; the
# uninstaller leaves the files and the registry as they were before.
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
# Windows too leaves an uninstaller's copy until the next start) and the registry's software
# (aside from what Wine keeps for itself as it runs: the network cards it fills in when a
# program first asks, its own settings under HKCU\Software\Wine).
state() {
    (cd "$c" && find . ! -ipath '*/temp/*' | LC_ALL=C sort)
    $run reg query 'HKLM\Software' /s 2>&1 | tr -d '\r' | without_wines_own
    $run reg query 'HKCU\Software' /s 2>&1 | tr -d '\r' | without_wines_own
}
without_wines_own() {
    awk '/^HKEY_/ {
        skip = index($0, "\\NetworkCards\\") > 0 || index($0, "HKEY_CURRENT_USER\\Software\\Wine") == 1
    }
    !skip'
}
state >"$scratch/before"

# Waits up to 60 s for a window of that title and prints its id.
window_id() {
    timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1
}
# A value of KimSet's entry in Programs and Features.
value() {
    $run reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
# Asks every KimSet.exe to close and waits up to 20 s until none is left (taskkill fails then).
close_kimset() {
    i=0
    while [ "$i" -lt 100 ] && $run taskkill /im KimSet.exe >/dev/null 2>&1; do
        sleep 0.2
        i=$((i + 1))
    done
    check "KimSet.exe started from $1 ends when asked to" yes "$([ "$i" -lt 100 ] && echo yes)"
}
installed_files() {
    (cd "$installed" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
}
files="Deinstallieren.exe HINWEISE.txt KimSet.exe LICENSE.txt LIESMICH.txt Lizenzen \
Lizenzen/Apache-2.0.txt Lizenzen/gcc-runtime.txt Lizenzen/mingw-w64.txt Lizenzen/zlib.txt \
kimset-cli.exe kimset-make-demo-data.exe "

# Installed as a user does: the German wizard, each page taken with Enter (Weiter, Weiter,
# Installieren); once the files are in, Enter on the last page (Fertig stellen, with
# "KimSet starten" ticked) starts KimSet. A key pressed while a page is still being built is
# lost, so the last one is pressed until the window appears.
$run "$installer" >/dev/null 2>&1 &
wizard=$(window_id "Installation von KimSet")
check "the installer's window is German" yes "$([ -n "$wizard" ] && echo yes)"
xdotool windowfocus "$wizard" 2>/dev/null
sleep 1
for page in welcome folder components; do
    xdotool key Return
    sleep 1
done
i=0
while [ "$i" -lt 300 ] && [ -z "$(value EstimatedSize)" ]; do
    sleep 0.2
    i=$((i + 1))
done
i=0
form=
while [ "$i" -lt 15 ] && [ -z "$form" ]; do
    xdotool key Return
    form=$(timeout 2 xdotool search --sync --onlyvisible --name '^Form1$' 2>/dev/null)
    i=$((i + 1))
done
check "\"KimSet starten\" on the last page opens the window" yes "$([ -n "$form" ] && echo yes)"
close_kimset "the last page"
# (An installer left waiting on a page would hold the test up.)
$run taskkill /f /im "$name.exe" >/dev/null 2>&1
wait
check "the installed files" "$files" "$(installed_files)"
check "the Start-menu folder" "KimSet.lnk LIESMICH.lnk " "$(ls "$menu" | tr '\n' ' ')"
check "no desktop shortcut unless asked for" no "$([ -e "$desktop/KimSet.lnk" ] && echo yes || echo no)"

# A second installation, silent and with the desktop shortcut, replaces the first: one entry
# in Programs and Features, the same files.
$run "$installer" /S /DESKTOP >/dev/null 2>&1
check "the second installation" 0 $?
check "one entry in Programs and Features after it" 1 \
    "$($run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
        tr -d '\r' | grep -c 'DisplayName *REG_SZ *KimSet$')"
check "the files after it" "$files" "$(installed_files)"
check "the desktop shortcut" yes "$([ -f "$desktop/KimSet.lnk" ] && echo yes)"
check "the installed kimset-cli.exe runs" "kimset-cli $version" \
    "$($run 'C:\Program Files\KimSet\kimset-cli.exe' --version 2>&1 | tr -d '\r')"

# Programs and Features: name, version, our icon, the size, how to uninstall.
check "DisplayName" KimSet "$(value DisplayName)"
check "DisplayVersion" "$version" "$(value DisplayVersion)"
check "DisplayIcon" 'C:\Program Files\KimSet\KimSet.exe,0' "$(value DisplayIcon)"
check "UninstallString" '"C:\Program Files\KimSet\Deinstallieren.exe"' "$(value UninstallString)"
size=$(($(value EstimatedSize)))
installed_size=$(du -sk "$installed" | cut -f1)
check "EstimatedSize is the installation's size in KiB" yes \
    "$([ "$size" -gt $((installed_size * 9 / 10)) ] && [ "$size" -lt $((installed_size * 11 / 10)) ] && echo yes)"

# A click on a shortcut: the shell resolves it and starts what it names, and the window appears.
start_shortcut() {
    $run start /unix "$1" >"$scratch/start.log" 2>&1
    check "the shell starts $2" "0 " "$? $(cat "$scratch/start.log")"
    check "$2 opens the window" yes "$([ -n "$(window_id Form1)" ] && echo yes)"
    close_kimset "$2"
}
start_shortcut "$menu/KimSet.lnk" "the Start-menu entry"
start_shortcut "$desktop/KimSet.lnk" "the desktop shortcut"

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
