#!/bin/sh
# kimset-cli.exe under Wine, as a script on Windows would run it: Unicode paths
# with a drive letter (the prefix's C: and Z:, the whole Linux tree) and in the
# \\?\ form, UTF-8 bytes without a carriage return to a pipe and to a file,
# German messages, exit codes.
# windows-cli.sh WINE-RUN PREFIX KIMSET-CLI.EXE KIMSET-MAKE-DEMO-DATA.EXE
set -u
run="$1 $2"
cli=$3
demo=$4

. "$(dirname "$0")/../support/checks.sh"
# The bytes must be the same: a failure shows them.
check_show() {
    printf %s "$1" | od -c | head -5
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/Praxis Müller; Daten"
unix_dir="$scratch/Praxis Müller; Daten"
z_dir="Z:$(printf %s "$unix_dir" | tr / '\\')"
c_dir='C:\Praxis\Daten Müller'

$run "$demo" --rows 2 "$z_dir" >/dev/null 2>&1
check "demo data at a Z: path" yes "$([ -f "$unix_dir/kom_acc.dbf" ] && echo yes)"
$run "$demo" --rows 2 "$c_dir" >/dev/null 2>&1
check "demo data at C:\\Praxis\\Daten Müller" yes \
    "$([ -f "$2/drive_c/Praxis/Daten Müller/kom_acc.dbf" ] && echo yes)"

listed=$(printf 'acc_mail\tacc_cmid\npraxis@praxis-beispiel.kim.telematik\t1\nempfang@praxis-beispiel.kim.telematik\t2\n')
for dir in "$z_dir" "$c_dir" "\\\\?\\$c_dir"; do
    check "list $dir" "$listed" "$($run "$cli" list "$dir" 2>&1)"
done

# Standard output to a file: the bytes exactly, one line feed a line.
$run "$cli" list "$c_dir" >"$scratch/out.txt" 2>/dev/null
check "list to a file" "$(printf '%s\n' "$listed" | od -c)" "$(od -c <"$scratch/out.txt")"

# Written in the \\?\ form too: the file is found in its folder whatever the form.
for dir in "\\\\?\\$c_dir" "\\\\?\\$z_dir"; do
    check "set $dir" "2 Konten haben jetzt die Nummer 5.
Bitte Tarvo neu starten." "$($run "$cli" set --no-backup "$dir" 5 2>&1)"
done
check 'set in the \\?\ form wrote' "$(printf 'acc_mail\tacc_cmid\npraxis@praxis-beispiel.kim.telematik\t5\nempfang@praxis-beispiel.kim.telematik\t5\n')" \
    "$($run "$cli" list "$z_dir" 2>&1)"

# A folder of more than 400 characters, as given and in the \\?\ form.
long_dir="$unix_dir"
while [ ${#long_dir} -lt 400 ]; do long_dir="$long_dir/Verzeichnis der Praxis"; done
mkdir -p "$long_dir"
long_z="Z:$(printf %s "$long_dir" | tr / '\\')"
$run "$demo" --rows 2 "$long_z" >/dev/null 2>&1
for dir in "$long_z" "\\\\?\\$long_z"; do
    check "set at ${#dir} characters" "2 Konten haben jetzt die Nummer 3.
Bitte Tarvo neu starten." "$($run "$cli" set --no-backup "$dir" 3 2>&1)"
    check "list at ${#dir} characters" "$(printf 'acc_mail\tacc_cmid\npraxis@praxis-beispiel.kim.telematik\t3\nempfang@praxis-beispiel.kim.telematik\t3\n')" \
        "$($run "$cli" list "$dir" 2>&1)"
done

out=$($run "$cli" set --no-backup "$c_dir" 0x1A 2>&1)
check "set exit code" 0 $?
check "set output" "2 Konten haben jetzt die Nummer 26.
Bitte Tarvo neu starten." "$out"
check "query with a UTF-8 value" 2 \
    "$($run "$cli" query "$c_dir" "update kom_acc set acc_mail = ? where acc_cmid = ?" "müller@kim" 26 2>&1)"
check "list after set and query" "$(printf 'acc_mail\tacc_cmid\nmüller@kim\t26\nmüller@kim\t26\n')" \
    "$($run "$cli" list "$c_dir" 2>&1)"
check "query --json" '[{"acc_mail":"müller@kim"}]' \
    "$($run "$cli" query --json "$c_dir" "select acc_mail from kom_acc where rowid = 1" 2>&1 | tr -d '\n')"
# The table on disk holds the text in its code page (Windows ANSI: ü is 0xFC).
check "the table's bytes" yes \
    "$(grep -c "$(printf 'm\374ller@kim')" "$2/drive_c/Praxis/Daten Müller/kom_acc.dbf" >/dev/null && echo yes)"

err=$($run "$cli" list 'C:\Praxis\Fehlt Müller' 2>&1)
check "a missing directory fails" 1 $?
check "its German message names the path" yes \
    "$(printf %s "$err" | grep -q 'Fehlt Müller' && printf %s "$err" | grep -q 'Datenverzeichnis' && echo yes)"
$run "$cli" list >/dev/null 2>&1
check "a wrong call" 2 $?

checks_done
