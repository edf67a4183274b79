#!/bin/sh
# KimSet started where there is no display: one German line on standard error,
# nothing on standard output, exit code 1 (Qt alone would abort in English).
# without-display.sh KIMSET
set -u
. "$(dirname "$0")/../support/checks.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" >"$scratch/out" 2>"$scratch/err"
check "exit code" 1 $?
check "standard output" "" "$(cat "$scratch/out")"
check "standard error" "KimSet: Es gibt keine grafische Oberfläche, auf der sich das Fenster öffnen kann (weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt). Ohne Fenster: kimset-cli." \
    "$(cat "$scratch/err")"
checks_done
