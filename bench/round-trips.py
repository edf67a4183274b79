#!/usr/bin/python3
"""round-trips.py BUILD_DIR [ROWS]

What a small change costs on a file server, where every open, lock, read,
write and sync of the table's files is a round trip: runs each job once under
strace on a generated kom_acc of ROWS accounts (default 20) and counts the
system calls on the table's files (.dbf, .cdx, .fpt, the journal) and their
folder. The jobs: `set` on the table as made (acc_mail tagged), `set` with
acc_cmid tagged too, one grid-style edit (an UPDATE of one address by its
record number), a `set` to the number every account already holds, and the
floor (bench/set_floor: the same bytes written through a map, then synced).

The last column counts every system call of the run but those on /proc
(the look for a Samba server on this machine, local calls). Reads are counted twice: all of them, and those that read a byte range
already read before in the same run (the same file, offset and length).
"""
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

SUFFIXES = (".dbf", ".cdx", ".fpt", "-journal")
CALL = re.compile(r"^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+|0x[0-9a-f]+|\?)")
FD = re.compile(r"^(\d+)<([^>]*)>")
PATH_ARG = re.compile(r'"([^"]*)"')
# A call another thread interrupted: its start, and its end on a later line.
UNFINISHED = re.compile(r"^(\d+)\s+(.*) <unfinished \.\.\.>$")
RESUMED = re.compile(r"^(\d+)\s+<\.\.\. \w+ resumed>(.*)$")


def fail(message):
    print(f"round-trips: {message}", file=sys.stderr)
    sys.exit(1)


def kind_of(path, folder):
    if os.path.normpath(path) == os.path.normpath(folder):
        return "folder"
    for suffix in SUFFIXES:
        if path.endswith(suffix):
            return suffix.lstrip(".-")
    return None


def count(trace, folder):
    """Counts per kind of file from an `strace -f -y` log."""
    opens = collections.Counter()
    counts = collections.Counter()
    seen_ranges = set()
    total = 0
    pending = {}
    with open(trace, encoding="utf-8", errors="replace") as log:
        for line in log:
            line = line.rstrip("\n")
            # The log splits a call that another thread's call interrupted
            # into two lines: joined again, it counts once.
            started = UNFINISHED.match(line)
            if started:
                pending[started.group(1)] = started.group(2)
                continue
            resumed = RESUMED.match(line)
            if resumed and resumed.group(1) in pending:
                line = f"{resumed.group(1)} {pending.pop(resumed.group(1))}{resumed.group(2)}"
            match = CALL.match(line)
            if not match:
                continue
            name, args, result = match.groups()
            # The look for a Samba server beside the data reads /proc: local, no round trip.
            if "/proc" in args:
                continue
            total += 1
            if name in ("openat", "open"):
                paths = PATH_ARG.findall(args)
                kind = kind_of(paths[0], folder) if paths else None
                if kind and not result.startswith("-"):
                    opens[kind] += 1
                continue
            if name == "msync":
                counts["syncs"] += 1
                continue
            fd = FD.match(args)
            if not fd or not kind_of(fd.group(2), folder):
                continue
            path = fd.group(2)
            if name in ("fsync", "fdatasync"):
                counts["syncs"] += 1
            elif name in ("pread64", "read"):
                counts["reads"] += 1
                fields = args.rsplit(", ", 2)
                if name == "pread64" and len(fields) == 3:
                    key = (path, fields[1], fields[2])
                    if key in seen_ranges:
                        counts["repeats"] += 1
                    seen_ranges.add(key)
            elif name in ("pwrite64", "write", "pwritev", "writev"):
                counts["writes"] += 1
            elif name == "fcntl" and "SETLK" in args:
                counts["locks"] += 1
            elif name in ("ftruncate",):
                counts["truncates"] += 1
    return opens, counts, total


def run(label, command, folder, work):
    trace = os.path.join(work, "trace")
    subprocess.run(["strace", "-f", "-y", "-qq", "-o", trace, *command], check=True,
                   stdout=subprocess.DEVNULL)
    opens, counts, total = count(trace, folder)
    open_text = " / ".join(str(opens[k]) for k in ("dbf", "cdx", "journal", "folder"))
    print(f"{label:<34} {open_text:>14} {counts['locks']:>6} {counts['reads']:>6} "
          f"{counts['repeats']:>8} {counts['writes']:>7} {counts['syncs']:>6} {total:>7}")


def main():
    if len(sys.argv) not in (2, 3):
        print("Aufruf: round-trips.py BUILD-VERZEICHNIS [ZEILEN]", file=sys.stderr)
        sys.exit(2)
    build = sys.argv[1]
    rows = sys.argv[2] if len(sys.argv) == 3 else "20"
    cli = os.path.join(build, "cli", "kimset-cli")
    make = os.path.join(build, "tools", "demo", "kimset-make-demo-data")
    floor = os.path.join(build, "bench", "set_floor")
    for tool in (cli, make, floor, shutil.which("strace") or "strace"):
        if not os.access(tool, os.X_OK):
            fail(f"{tool} fehlt")
    with tempfile.TemporaryDirectory() as work:
        plain = os.path.join(work, "plain")
        indexed = os.path.join(work, "indexed")
        subprocess.run([make, "--rows", rows, plain], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([make, "--rows", rows, "--cmid-index", indexed], check=True,
                       stdout=subprocess.DEVNULL)
        folder = os.path.join(work, "run")

        def fresh(source):
            shutil.rmtree(folder, ignore_errors=True)
            shutil.copytree(source, folder)
            return folder

        print(f"kom_acc mit {rows} Konten; Aufrufe auf .dbf, .cdx, Journal und Ordner")
        print(f"{'Aufgabe':<34} {'öffnet d/c/j/O':>14} {'Sperr.':>6} {'liest':>6} "
              f"{'doppelt':>8} {'schreibt':>7} {'syncs':>6} {'alle':>7}")
        run("set", [cli, "set", "--no-backup", fresh(plain), "7"], folder, work)
        run("set, acc_cmid indiziert", [cli, "set", "--no-backup", fresh(indexed), "7"], folder,
            work)
        run("eine Zeile (update … rowid = 1)",
            [cli, "query", fresh(plain),
             "update kom_acc set acc_mail = 'neu@example.de' where rowid = 1"], folder, work)
        fresh(plain)
        subprocess.run([cli, "set", "--no-backup", folder, "7"], check=True,
                       stdout=subprocess.DEVNULL)
        run("set auf die Nummer, die alle haben", [cli, "set", "--no-backup", folder, "7"],
            folder, work)
        run("Boden (bench/set_floor)", [floor, fresh(plain), "7"], folder, work)


if __name__ == "__main__":
    main()
