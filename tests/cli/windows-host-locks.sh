#!/bin/sh
# The Windows build beside a host on Linux: Wine turns LockFileEx into the Linux
# file locks of the same bytes, so a native Linux program and kimset-cli.exe under
# Wine exclude each other as two Windows programs would.
#  - A native process holding Visual FoxPro's lock of record 2, of the table header
#    or of the index file makes `kimset-cli.exe set` refuse in German, exit code 1,
#    nothing written (table and index byte for byte as before, no journal left).
#  - A lock held by the Windows build (the engine's File, in a test program's
#    helper action) is seen by a native FoxPro-style writer at exactly that byte,
#    and the bytes beside it stay free.
# windows-host-locks.sh WINE-RUN PREFIX KIMSET-CLI.EXE KIMSET-MAKE-DEMO-DATA.EXE TEST-PROGRAM.EXE
set -u
run="$1 $2"
cli=$3
demo=$4
holder=$5

. "$(dirname "$0")/../support/checks.sh"

# The native side, as Visual FoxPro's locks are taken on Linux (POSIX byte locks):
#   hold FILE START LENGTH...  locks the ranges, says "locked", holds them until its input ends
#   try FILE START LENGTH...   exit 0 if every range could be locked now, 1 if one is held elsewhere
locker='
import fcntl, os, sys
mode, path = sys.argv[1], sys.argv[2]
ranges = [(int(s, 0), int(n)) for s, n in zip(sys.argv[3::2], sys.argv[4::2])]
fd = os.open(path, os.O_RDWR)
for start, length in ranges:
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, length, start)
    except OSError:
        print("held elsewhere: %#x" % start, flush=True)
        sys.exit(1)
    if mode == "try":
        fcntl.lockf(fd, fcntl.LOCK_UN, length, start)
if mode == "hold":
    print("locked", flush=True)
    sys.stdin.read()
'

scratch=$(mktemp -d)
holding=
release() {
    if [ -n "$holding" ]; then
        exec 3>&-
        wait "$holding" 2>/dev/null
        holding=
    fi
}
trap 'release; rm -rf "$scratch"' EXIT

# start-holder COMMAND...: runs COMMAND with its input from a pipe this script holds
# open, and waits (up to 20 s) until it says "locked".
start_holder() {
    rm -f "$scratch/in" "$scratch/said"
    mkfifo "$scratch/in"
    "$@" <"$scratch/in" >"$scratch/said" 2>&1 &
    holding=$!
    exec 3>"$scratch/in"
    i=0
    while [ "$i" -lt 200 ] && ! grep -q locked "$scratch/said" 2>/dev/null; do
        sleep 0.1
        i=$((i + 1))
    done
    # (A Windows program's text output ends its lines with a carriage return.)
    check "the lock is taken ($*)" locked "$(tr -d '\r' <"$scratch/said")"
}

data=$scratch/daten
$run "$demo" --rows 5 --cmid-index "Z:$(printf %s "$data" | tr / '\\')" >/dev/null 2>&1
check "demo data" yes "$([ -f "$data/kom_acc.dbf" ] && [ -f "$data/kom_acc.cdx" ] && echo yes)"
cp "$data/kom_acc.dbf" "$scratch/table.before"
cp "$data/kom_acc.cdx" "$scratch/index.before"
z_data="Z:$(printf %s "$data" | tr / '\\')"

# Record 2, the table's header, the index file's header: Visual FoxPro's bytes.
for lock in "kom_acc.dbf 0x7FFFFFFC" "kom_acc.dbf 0x7FFFFFFE" "kom_acc.cdx 0x7FFFFFFE"; do
    set -- $lock
    start_holder python3 -c "$locker" hold "$data/$1" "$2" 1
    out=$($run "$cli" set --no-backup --wait 0.2 "$z_data" 7 2>&1)
    code=$?
    check "set beside a native lock of $1 at $2: exit code" 1 "$code"
    check "set beside a native lock of $1 at $2: German message" yes \
        "$(printf %s "$out" | grep -q 'von einem anderen Programm bearbeitet (gesperrt)' && echo yes)"
    check "set beside a native lock of $1 at $2: table unchanged" yes \
        "$(cmp -s "$data/kom_acc.dbf" "$scratch/table.before" && echo yes)"
    check "set beside a native lock of $1 at $2: index unchanged" yes \
        "$(cmp -s "$data/kom_acc.cdx" "$scratch/index.before" && echo yes)"
    check "set beside a native lock of $1 at $2: no journal" no \
        "$([ -e "$data/kom_acc.dbf-journal" ] && echo yes || echo no)"
    release
done
# Released, the same set goes through.
out=$($run "$cli" set --no-backup "$z_data" 7 2>&1)
check "set once the locks are gone" "0 5 Konten haben jetzt die Nummer 7.
Bitte Tarvo neu starten." "$? $out"

# The Windows build's locks as a native writer meets them: the byte itself is held,
# its neighbours are free.
for lock in "kom_acc.dbf 0x7FFFFFFC" "kom_acc.dbf 0x7FFFFFFE" "kom_acc.cdx 0x7FFFFFFE"; do
    set -- $lock
    start=$(($2))
    start_holder $run "$holder" --kimset-helper HoldLocks \
        "Z:$(printf %s "$data/$1" | tr / '\\')" "$start" 1
    python3 -c "$locker" try "$data/$1" "$start" 1 >/dev/null
    check "a native writer meets the Windows lock of $1 at $2" 1 $?
    python3 -c "$locker" try "$data/$1" $((start - 1)) 1 $((start + 1)) 1
    check "a native writer locks the bytes beside it" 0 $?
    release
    python3 -c "$locker" try "$data/$1" "$start" 1
    check "the Windows lock of $1 at $2 is gone with its holder" 0 $?
done

checks_done
