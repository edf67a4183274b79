#!/bin/sh
# cli-bench.sh BUILD_DIR [ROWS] [ROUNDS]
# kimset-cli on a generated kom_acc of ROWS accounts (default 1,000,000):
# `set` against its floor (bench/set_floor: a memory map, each slot written,
# msync and fsync), `set` with acc_cmid indexed against the same set without
# that tag (on the table as made, and after a first set, when the tag's
# pages come from the index's free list), `list` (two columns) and
# `query --csv DIR "select * from kom_acc"` (all four, as pgdbf prints them)
# against pgdbf (Debian package pgdbf) reading the same table. Each round runs every job once, in
# turn, so that other load on the machine falls on all of them alike; printed
# are the medians over ROUNDS (default 5) of wall time, user and system CPU
# time and peak memory (/usr/bin/time), and their ratios. Each set starts
# from a fresh, synced copy of the table.
# Last, twenty sets in a row on one copy of the indexed table, and the size
# of its index file after the first and after the last.
# When the build has the window (bench/grid_bench), one more job runs
# "Verbinden" in it on Qt's offscreen platform, on the table `list` reads,
# and is compared with `list`; its bytes per row beyond the shown text (see
# GridBench.cpp) are printed as a median too. The text the grid shows is
# counted once, in a run before the rounds, and handed to the timed runs,
# so that they time what "Verbinden" does, not the count.
set -eu
[ $# -ge 1 ] || {
    echo "Aufruf: $0 BUILD-VERZEICHNIS [ZEILEN] [RUNDEN]" >&2
    exit 2
}
build=$1 rows=${2:-1000000} rounds=${3:-5}
cli=$build/cli/kimset-cli
make=$build/tools/demo/kimset-make-demo-data
floor=$build/bench/set_floor
grid=$build/bench/grid_bench

fail() {
    echo "cli-bench: $*" >&2
    exit 1
}
for tool in "$cli" "$make" "$floor" /usr/bin/time pgdbf; do
    command -v "$tool" >/dev/null || fail "$tool fehlt"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make" --rows "$rows" "$work/plain" >/dev/null || fail "Demo-Daten ohne acc_cmid-Tag"
"$make" --rows "$rows" --cmid-index "$work/indexed" >/dev/null || fail "Demo-Daten mit acc_cmid-Tag"
# pgdbf 0.6.2 skips the 263-byte backlink of Visual FoxPro tables only for the
# version byte 0x30; its copy says 0x30 instead of 0x31 (autoincrement), the
# bytes it reads are the same.
# The indexed table after one set: its index has a free list (the pages of
# the tag's first tree), which the next rebuild takes its pages from.
mkdir "$work/reused"
cp "$work/indexed/kom_acc.dbf" "$work/indexed/kom_acc.cdx" "$work/reused/"
"$cli" set --no-backup "$work/reused" 25 >/dev/null || fail "set auf der indizierten Tabelle"
mkdir "$work/pgdbf"
cp "$work/plain/kom_acc.dbf" "$work/pgdbf/kom_acc.dbf"
printf '\060' | dd of="$work/pgdbf/kom_acc.dbf" bs=1 count=1 conv=notrunc 2>/dev/null

. "$(dirname "$0")/bench-support.sh"
jobs="floor set indexed reused list query pgdbf"
[ ! -x "$grid" ] || jobs="$jobs grid"
export QT_QPA_PLATFORM=offscreen
mkdir -m 700 "$work/xdg"
export XDG_RUNTIME_DIR="$work/xdg"

if [ -x "$grid" ]; then
    text_bytes=$("$grid" "$work/plain" "$rows" | awk '{for (i = 1; i < NF; ++i) if ($i == "text_bytes") print $(i + 1)}')
    [ -n "$text_bytes" ] || fail "grid_bench nennt keine Textbytes"
fi

round=1
while [ "$round" -le "$rounds" ]; do
    fresh plain
    measure floor "$floor" "$work/run" 26
    fresh plain
    measure set "$cli" set --no-backup "$work/run" 26
    fresh indexed
    measure indexed "$cli" set --no-backup "$work/run" 26
    fresh reused
    measure reused "$cli" set --no-backup "$work/run" 26
    measure list "$cli" list "$work/plain"
    measure query "$cli" query --csv "$work/plain" "select * from kom_acc"
    measure pgdbf pgdbf "$work/pgdbf/kom_acc.dbf"
    if [ -x "$grid" ]; then
        measure_to "$work/grid.out" grid "$grid" "$work/plain" "$rows" "$text_bytes"
    fi
    round=$((round + 1))
done

# The index file after one set and after twenty on the same table: each
# rebuild of the tag reuses the pages the one before it freed.
fresh indexed
"$cli" set --no-backup "$work/run" 1 >/dev/null || fail "set auf der indizierten Tabelle"
cdx_one=$(wc -c <"$work/run/kom_acc.cdx")
for value in $(seq 2 20); do
    "$cli" set --no-backup "$work/run" "$value" >/dev/null || fail "set $value auf der indizierten Tabelle"
done
cdx_twenty=$(wc -c <"$work/run/kom_acc.cdx")
"$cli" check "$work/run" >/dev/null || fail "check nach 20 set"

echo "$rows Zeilen, Mediane aus $rounds Runden"
row 34 Job ""
for job in $jobs; do
    case $job in
        floor) label="set_floor (mmap, msync, fsync)" ;;
        set) label="kimset-cli set" ;;
        indexed) label="kimset-cli set, acc_cmid indiziert" ;;
        reused) label="dito, nach einem ersten set" ;;
        list) label="kimset-cli list" ;;
        query) label="query --csv, alle Spalten" ;;
        pgdbf) label="pgdbf" ;;
        grid) label="Verbinden (Fenster, offscreen)" ;;
    esac
    row 34 "$label" "$job"
done
echo "set / floor:        Wand $(ratio "$(median set 1)" "$(median floor 1)"), User $(ratio "$(median set 2)" "$(median floor 2)")"
echo "indiziert / set:    Wand $(ratio "$(median indexed 1)" "$(median set 1)"), User $(ratio "$(median indexed 2)" "$(median set 2)")"
echo "dito, Freiliste:    Wand $(ratio "$(median reused 1)" "$(median set 1)"), User $(ratio "$(median reused 2)" "$(median set 2)")"
echo "indiziert / floor:  Wand $(ratio "$(median indexed 1)" "$(median floor 1)")"
echo "Indexdatei nach 1 / 20 set: $cdx_one / $cdx_twenty Bytes"
echo "list / pgdbf:       Wand $(ratio "$(median list 1)" "$(median pgdbf 1)"), Spitze $(ratio "$(median list 4)" "$(median pgdbf 4)")"
echo "query / pgdbf:      Wand $(ratio "$(median query 1)" "$(median pgdbf 1)"), Spitze $(ratio "$(median query 4)" "$(median pgdbf 4)") (dieselben vier Spalten)"
if [ -x "$grid" ]; then
    echo "Verbinden / list:   Wand $(ratio "$(median grid 1)" "$(median list 1)")," \
        "Bytes je Zeile über den Text $(median grid 14 out)" \
        "(Handler und Zeichnen: $(median grid 6 out) s)"
fi
