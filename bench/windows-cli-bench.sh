#!/bin/sh
# windows-cli-bench.sh LINUX-BUILD WINDOWS-BUILD [ROWS] [ROUNDS]
# `kimset-cli set` on a generated kom_acc of ROWS accounts (default 1,000,000), the
# Linux program beside the Windows one under Wine (tools/build-windows), plain and
# with acc_cmid indexed, and the bare start of a Windows program under Wine
# (`kimset-cli.exe --version`) for what Wine itself costs. Each round runs every
# job once, in turn, each set on a fresh, synced copy; printed are the medians over
# ROUNDS (default 5) of wall time, user and system CPU time and peak memory
# (/usr/bin/time; under Wine the Windows program's own process, wineserver apart).
set -eu
[ $# -ge 2 ] || {
    echo "Aufruf: $0 LINUX-BUILD WINDOWS-BUILD [ZEILEN] [RUNDEN]" >&2
    exit 2
}
linux=$1 windows=$(cd "$2" && pwd) rows=${3:-1000000} rounds=${4:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
cli=$linux/cli/kimset-cli
make=$linux/tools/demo/kimset-make-demo-data
wincli=$windows/cli/kimset-cli.exe
fail() {
    echo "windows-cli-bench: $*" >&2
    exit 1
}
for tool in "$cli" "$make" "$wincli" /usr/bin/time; do
    [ -e "$tool" ] || fail "$tool fehlt"
done

export WINEPREFIX="$windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine="$here/tools/windows/wine-run $WINEPREFIX"
work=$(mktemp -d)
wineserver -p >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
$wine "$wincli" --version >/dev/null || fail "kimset-cli.exe startet nicht unter Wine"

"$make" --rows "$rows" "$work/plain" >/dev/null || fail "Demo-Daten ohne acc_cmid-Tag"
"$make" --rows "$rows" --cmid-index "$work/indexed" >/dev/null || fail "Demo-Daten mit acc_cmid-Tag"
z_run="Z:$(printf %s "$work/run" | tr / '\\')"

. "$here/bench/bench-support.sh"

round=1
while [ "$round" -le "$rounds" ]; do
    measure start $wine "$wincli" --version
    fresh plain
    measure set "$cli" set --no-backup "$work/run" 26
    fresh plain
    measure winset $wine "$wincli" set --no-backup "$z_run" 26
    fresh indexed
    measure indexed "$cli" set --no-backup "$work/run" 26
    fresh indexed
    measure winindexed $wine "$wincli" set --no-backup "$z_run" 26
    round=$((round + 1))
done


echo "$rows Zeilen, Mediane aus $rounds Runden"
row 40 Job ""
for job in start set winset indexed winindexed; do
    case $job in
        start) label="kimset-cli.exe --version (Wine)" ;;
        set) label="kimset-cli set (Linux)" ;;
        winset) label="kimset-cli.exe set (Wine)" ;;
        indexed) label="kimset-cli set, indiziert (Linux)" ;;
        winindexed) label="kimset-cli.exe set, indiziert (Wine)" ;;
    esac
    row 40 "$label" "$job"
done
echo "Wine / Linux:             Wand $(ratio "$(median winset 1)" "$(median set 1)")"
echo "Wine / Linux, indiziert:  Wand $(ratio "$(median winindexed 1)" "$(median indexed 1)")"
