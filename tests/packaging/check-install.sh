#!/bin/sh
# check-install.sh CMAKE BUILD_DIR WORK_DIR APP_ID WITH_UI
# Runs `cmake --install` into WORK_DIR/prefix and checks that the programs, their manual pages
# and (with the window program) the desktop entry, icons and metainfo are in place
# and pass their validators. Any missing file, tool or complaint fails the test.
set -eu
cmake=$1 build=$2 work=$3 app_id=$4 with_ui=$5
prefix=$work/prefix

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
installed() {
    [ -f "$prefix/$1" ] || fail "$1 is not installed"
}
# A validator passes only if it exits 0 and has nothing to say.
quiet() {
    out=$("$@" 2>&1) || fail "$* failed: $out"
    [ -z "$out" ] || fail "$* complains: $out"
}
# Width and height from the PNG header, as "WxH".
png_size() {
    set -- $(od -An -tu1 -j16 -N8 "$1")
    echo "$(($1 * 16777216 + $2 * 65536 + $3 * 256 + $4))x$(($5 * 16777216 + $6 * 65536 + $7 * 256 + $8))"
}

# A manual page must be in place and format without a single warning.
manual_page() {
    installed "share/man/man1/$1.1.gz"
    gzip -dc "$prefix/share/man/man1/$1.1.gz" >"$work/$1.1"
    quiet groff -k -man -ww -z -Tutf8 "$work/$1.1"
}

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/kimset-cli" ] || fail "bin/kimset-cli is not installed"
for doc in HINWEISE.txt copyright changelog.Debian.gz; do
    installed "share/doc/kimset/$doc"
done
help=$("$prefix/bin/kimset-cli" --help) || fail "the installed kimset-cli --help failed"
case $help in *"kimset-cli set"*) ;; *) fail "kimset-cli --help does not describe the commands: $help" ;; esac

manual_page kimset-cli

# The demo data maker: a table of the asked size with a tag on acc_cmid, which the installed
# kimset-cli lists and finds consistent.
[ -x "$prefix/bin/kimset-make-demo-data" ] || fail "bin/kimset-make-demo-data is not installed"
manual_page kimset-make-demo-data
"$prefix/bin/kimset-make-demo-data" --rows 250 --cmid-index "$work/demo" >/dev/null ||
    fail "kimset-make-demo-data --rows 250 --cmid-index failed"
rows=$("$prefix/bin/kimset-cli" list "$work/demo" | wc -l) || fail "kimset-cli list of the demo data failed"
[ "$rows" = 251 ] || fail "the demo table lists $rows lines, not a heading and 250 accounts"
check=$("$prefix/bin/kimset-cli" check "$work/demo") || fail "kimset-cli check of the demo data: $check"
grep -q ACC_CMID "$work/demo/kom_acc.cdx" || fail "the demo table's index has no tag ACC_CMID"

if [ "$with_ui" = ON ]; then
    [ -x "$prefix/bin/KimSet" ] || fail "bin/KimSet is not installed"
    manual_page KimSet

    desktop=share/applications/$app_id.desktop
    installed "$desktop"
    quiet desktop-file-validate "$prefix/$desktop"
    exec_line=$(grep '^Exec=' "$prefix/$desktop")
    [ -x "$prefix/bin/${exec_line#Exec=}" ] || fail "$desktop starts ${exec_line#Exec=}, which is not installed"
    grep -qx "Icon=$app_id" "$prefix/$desktop" || fail "$desktop does not name the icon $app_id"

    installed share/icons/hicolor/scalable/apps/$app_id.svg
    for size in 16 32 48 64 128 256; do
        png=share/icons/hicolor/${size}x${size}/apps/$app_id.png
        installed "$png"
        [ "$(png_size "$prefix/$png")" = "${size}x${size}" ] ||
            fail "$png is $(png_size "$prefix/$png"), not ${size}x${size}"
    done

    # validate-tree also checks that the metainfo's launchable names the installed desktop entry.
    installed share/metainfo/$app_id.metainfo.xml
    appstreamcli validate --no-net --strict "$prefix/share/metainfo/$app_id.metainfo.xml" >/dev/null ||
        fail "appstreamcli validate: $(appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml")"
    appstreamcli validate-tree --no-net "$prefix" >/dev/null ||
        fail "appstreamcli validate-tree: $(appstreamcli validate-tree --no-net "$prefix")"
fi
echo "installed layout ok"
