#!/usr/bin/python3
"""kimset-cli on a Samba server, beside workstations that reach the same
folder over SMB (tests/cli/fileserver/testbed.py builds both in network
namespaces of their own). The host's side is an SMB2 client under FoxPro's
locks. Run as root (network namespaces):

    file_server_test.py KIMSET-CLI KIMSET-MAKE-DEMO-DATA KIMSET-CRASH-HELPER SAMPLES-DIR

Prints one line per check and a closing "N passed, N failed"; exit code 1 if
any check failed (a test bed that cannot be built fails too, never skips).
"""
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testbed  # noqa: E402

CLI, DEMO, HELPER, SAMPLES = sys.argv[1:5]
JOURNAL_BYTE = 0x7FFFFFFF
HEADER_BYTE = 0x7FFFFFFE
MEMO_SAMPLE = "DBFFile/vfp9_memo_bs1"  # CODE C, NOTES M; memo blocks of one byte
passed = failed = 0


def check(what, condition, detail=""):
    global passed, failed
    if condition:
        passed += 1
        print("ok      " + what)
    else:
        failed += 1
        print("FAILED  " + what + (": " + detail if detail else ""))


def kimset(*args):
    run = subprocess.run((CLI,) + args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         env=dict(os.environ, LC_ALL="C.UTF-8"))
    return run.returncode, run.stdout + run.stderr


def snapshot(folder):
    """Every file of the folder, name and bytes."""
    result = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            result[name] = f.read()
    return result


def make_accounts(folder, rows, indexed):
    subprocess.run([DEMO, "--rows", str(rows)] + (["--cmid-index"] if indexed else []) + [folder],
                   check=True, stdout=subprocess.DEVNULL)


def copy_memo_sample(folder):
    for ext in (".dbf", ".fpt"):
        shutil.copy(os.path.join(SAMPLES, MEMO_SAMPLE + ext), folder)


def fresh(bed, share, rows=6, indexed=True):
    """The share's folder with a kom_acc of `rows` accounts and the memo sample, made
    aside and copied in (KimSet refuses to write into some of the shares)."""
    folder = bed.share_dir(share)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    made = tempfile.mkdtemp(prefix="kimset-made-")
    try:
        make_accounts(made, rows, indexed)
        copy_memo_sample(made)
        for name in os.listdir(made):
            shutil.copy(os.path.join(made, name), folder)
    finally:
        shutil.rmtree(made)
    return folder


class Dbf:
    """The few facts of a table file the checks need, read from its bytes."""

    def __init__(self, data):
        self.data = data
        self.count, self.header, self.length = struct.unpack_from("<IHH", data, 4)
        self.fields = {}
        at = 32
        while data[at] != 0x0D:
            name = data[at:at + 11].split(b"\0")[0].decode()
            self.fields[name] = (data[at + 11:at + 12].decode(), struct.unpack_from("<I", data, at + 12)[0],
                                 data[at + 16])
            at += 32

    def offset(self, record, field):
        return self.header + (record - 1) * self.length + self.fields[field][1]

    def integer(self, record, field):
        return struct.unpack_from("<i", self.data, self.offset(record, field))[0]


def cmids(folder):
    with open(os.path.join(folder, "kom_acc.dbf"), "rb") as f:
        table = Dbf(f.read())
    return [table.integer(r, "ACC_CMID") for r in range(1, table.count + 1)]


def read_through(host, handle):
    data = b""
    while True:
        chunk = bytes.fromhex(host.ok("read", handle, len(data), 65536) or "")
        if not chunk:
            return data
        data += chunk


def host_reads(host, name):
    handle = host.ok("open", name, "none")[0]
    data = read_through(host, handle)
    host.ok("close", handle)
    return data


def record_lock(record):
    return HEADER_BYTE - record


# --- the lock matrix: the host locks, kimset-cli refuses --------------------

def host_locks_refuse_kimset(bed):
    folder = fresh(bed, "tarvo")
    host = bed.host()
    cases = [
        ("record 2", "kom_acc.dbf", record_lock(2), ("set",)),
        ("table header", "kom_acc.dbf", HEADER_BYTE, ("set",)),
        ("journal byte", "kom_acc.dbf", JOURNAL_BYTE, ("set",)),
        ("index file", "kom_acc.cdx", HEADER_BYTE, ("set",)),
        ("memo file", "vfp9_memo_bs1.fpt", 0, ("memo",)),
    ]
    for what, name, offset, (kind,) in cases:
        before = snapshot(folder)
        handle = host.ok("open", name, "none")[0]
        host.ok("lock", handle, offset, 1)
        if kind == "set":
            code, out = kimset("set", folder, "7")
        else:
            code, out = kimset("query", folder,
                               "update vfp9_memo_bs1 set NOTES = 'neu' where CODE = 'a1'")
        check("a host's lock of the %s makes kimset-cli refuse (exit 1, German)" % what,
              code == 1 and "einem anderen" in out, "exit %d: %s" % (code, out.strip()))
        check("  ... with nothing written and no journal left", snapshot(folder) == before)
        host.ok("unlock", handle, offset, 1)
        host.ok("close", handle)
    code, out = kimset("set", folder, "7")
    check("once the host lets go, set runs", code == 0, out)


# --- the lock matrix the other way: KimSet locks, the host is refused -------

def kimset_locks_refuse_host(bed):
    folder = fresh(bed, "tarvo")
    host = bed.host()
    for kind, args, locks in (
            ("set", ["set", "9"], [("record 2", "kom_acc.dbf", record_lock(2)),
                                  ("table header", "kom_acc.dbf", HEADER_BYTE),
                                  ("journal byte", "kom_acc.dbf", JOURNAL_BYTE),
                                  ("index file", "kom_acc.cdx", HEADER_BYTE)]),
            ("memo", ["memo", "vfp9_memo_bs1", "NOTES", "neu"],
             [("record 1", "vfp9_memo_bs1.dbf", record_lock(1)),
              ("memo file", "vfp9_memo_bs1.fpt", 0)])):
        paused = subprocess.Popen([HELPER, "pause", folder] + args, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        try:
            said = paused.stdout.readline().strip()
            check("the engine holds its locks (%s)" % kind, said == "applied", said)
            for what, name, offset in locks:
                handle = host.ok("open", name, "none")[0]
                answer = host.call("lock", handle, offset, 1)
                check("KimSet's lock of the %s refuses the host's lock request" % what,
                      answer.get("status") in ("STATUS_LOCK_NOT_GRANTED", "STATUS_FILE_LOCK_CONFLICT"),
                      str(answer))
                host.ok("close", handle)
            # A byte beside them stays free.
            handle = host.ok("open", "kom_acc.dbf", "none")[0]
            check("  ... and a record beyond the table is free",
                  host.call("lock", handle, record_lock(1000), 1) == {"ok": None})
            host.ok("unlock", handle, record_lock(1000), 1)
            host.ok("close", handle)
        finally:
            paused.stdin.close()
            check("the paused change commits (%s)" % kind, paused.wait(20) == 0)
            paused.stdout.close()


# --- the commit seen from a workstation --------------------------------------

def commit_seen_from_host(bed):
    folder = fresh(bed, "tarvo")
    host = bed.host()
    # The host has the table open (without caching) while KimSet writes.
    handle = host.ok("open", "kom_acc.dbf", "none")[0]
    code, out = kimset("set", folder, "4711")
    check("set on the server, the host's table open", code == 0, out)
    table = Dbf(host_reads(host, "kom_acc.dbf"))
    check("the host reads the new acc_cmid in every record",
          [table.integer(r, "ACC_CMID") for r in range(1, table.count + 1)] == [4711] * table.count)
    host.ok("close", handle)
    check("the host sees no journal", not any(n.endswith("-journal") for n in host.ok("list")),
          str(host.ok("list")))
    # The index as the host reads it agrees with the table as the host reads it.
    copy = tempfile.mkdtemp(prefix="kimset-seen-")
    try:
        for name in ("kom_acc.dbf", "kom_acc.cdx"):
            with open(os.path.join(copy, name), "wb") as f:
                f.write(host_reads(host, name))
        code, out = kimset("check", copy, "kom_acc")
        check("the host's copy of table and index passes check",
              code == 0 and out.count("\tok\n") == 3 and "fehlerhaft" not in out, out)
    finally:
        shutil.rmtree(copy)


# --- a crash, the host writing before the recovery --------------------------

HOST_VALUE = 5555
KILLS = 10


def host_writes_record_3(host):
    handle = host.ok("open", "kom_acc.dbf", "none")[0]
    table = Dbf(bytes.fromhex(host.ok("read", handle, 0, 4096)))
    # As FoxPro does (SET REPROCESS), a lock refused is tried again for a while:
    # right after a kill, Samba may still refuse it for a moment.
    for attempt in range(50):
        answer = host.call("lock", handle, record_lock(3), 1)
        if "status" not in answer:
            if attempt > 0:
                print("        (the host's lock of record 3 was granted at try %d)" % (attempt + 1))
            break
        if answer["status"] != "STATUS_LOCK_NOT_GRANTED" or attempt == 49:
            raise testbed.SmbError("lock %d %d 1: %s" % (handle, record_lock(3), answer["status"]))
        time.sleep(0.1)
    host.ok("write", handle, table.offset(3, "ACC_CMID"), struct.pack("<i", HOST_VALUE).hex())
    host.ok("unlock", handle, record_lock(3), 1)
    host.ok("close", handle)


def recovered_state(host, folder, old, new):
    """After recovery: 'old' or 'new', or what is wrong. The host reads record 3 and
    the table's head; every record is read on the server."""
    code, out = kimset("list", folder)
    if code != 0:
        return "list: " + out
    code, out = kimset("check", folder, "kom_acc")
    if code != 0 or "fehlerhaft" in out:
        return "check: " + out
    if any(n.endswith("-journal") for n in host.ok("list")):
        return "a journal is left"
    with open(os.path.join(folder, "kom_acc.dbf"), "rb") as f:
        table = Dbf(f.read())
    values = cmids(folder)
    handle = host.ok("open", "kom_acc.dbf", "none")[0]
    seen = bytes.fromhex(host.ok("read", handle, 0, table.offset(4, "ACC_CMID")))
    host.ok("close", handle)
    if seen != table.data[:len(seen)]:
        return "the host reads other bytes than the server holds"
    if values[2] != HOST_VALUE:
        return "the host's write to record 3 was undone: %d" % values[2]
    rest = values[:2] + values[3:]
    if rest == [new] * len(rest):
        return "new"
    if rest == [old[r] for r in range(len(values)) if r != 2]:
        return "old"
    return "mixed values: %s" % rest[:10]


def crash_then_host_writes(bed):
    # No tag on acc_cmid: the host's write of it would have to key it too.
    folder = fresh(bed, "tarvo", indexed=False)
    host = bed.host()
    old = cmids(folder)
    # Killed while paused after the change was applied: a hot journal for certain.
    paused = subprocess.Popen([HELPER, "pause", folder, "set", "31"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    check("a change applied, its journal hot", paused.stdout.readline().strip() == "applied"
          and os.path.exists(os.path.join(folder, "kom_acc.dbf-journal")))
    paused.kill()
    paused.wait()
    paused.stdin.close()
    paused.stdout.close()
    host_writes_record_3(host)
    state = recovered_state(host, folder, old, 31)
    check("killed when applied, the host writes record 3, recovery: all old, the host's write kept",
          state == "old", state)

    # kimset-cli set itself killed at random points of an update of 200,000 accounts.
    rows = 200000
    big = fresh(bed, "tarvo", rows, indexed=False)
    base = tempfile.mkdtemp(prefix="kimset-base-")
    try:
        for name in os.listdir(big):
            shutil.copy(os.path.join(big, name), base)
        old = cmids(base)
        start = time.monotonic()
        kimset("set", big, "1")
        span = time.monotonic() - start
        counts = {"hot": 0, "old": 0, "new": 0, "lost": 0}
        random.seed(25)
        for run in range(KILLS):
            for name in os.listdir(base):
                shutil.copy(os.path.join(base, name), big)
            value = 100 + run
            victim = subprocess.Popen([CLI, "set", big, str(value)], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            time.sleep(random.uniform(0, span * 1.1))
            victim.send_signal(signal.SIGKILL)
            victim.wait()
            counts["hot"] += os.path.exists(os.path.join(big, "kom_acc.dbf-journal"))
            host_writes_record_3(host)
            state = recovered_state(host, big, old, value)
            counts[state if state in ("old", "new") else "lost"] += 1
            if state not in ("old", "new"):
                print("        run %d: %s" % (run, state))
        print("        %d kills of set over %d accounts: %d hot journals, all old / all new %d / %d"
              % (KILLS, rows, counts["hot"], counts["old"], counts["new"]))
        check("kimset-cli set killed %d times, the host writing before each recovery: nothing lost"
              % KILLS, counts["lost"] == 0, str(counts))
    finally:
        shutil.rmtree(base)


# --- a journal whose deletion is deferred ----------------------------------

def deferred_journal_deletion(bed):
    """A program on a workstation (a virus scanner, a backup) holds the journal open
    while the change commits. Over SMB a deletion is then deferred until that handle
    closes; here the name is put back with the bytes the handle still reads, as such a
    deferred deletion leaves it. The change stays committed."""
    folder = fresh(bed, "tarvo", indexed=False)
    host = bed.host()
    paused = subprocess.Popen([HELPER, "pause", folder, "set", "41"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    check("a change applied, its journal hot", paused.stdout.readline().strip() == "applied")
    handle = host.ok("open", "kom_acc.dbf-journal", "none")[0]
    paused.stdin.close()
    check("the change commits, the journal held open on a workstation", paused.wait(20) == 0)
    paused.stdout.close()
    left = read_through(host, handle)
    host.ok("close", handle)
    check("  ... the workstation still reads the journal's bytes", len(left) > 0)
    with open(os.path.join(folder, "kom_acc.dbf-journal"), "wb") as journal:
        journal.write(left)
    code, out = kimset("list", folder)
    check("the journal left by a deferred deletion rolls nothing back",
          code == 0 and cmids(folder) == [41] * 6, "exit %d: %s; %s" % (code, out, cmids(folder)))
    code, out = kimset("set", folder, "42")
    check("  ... and the next change runs and takes it away",
          code == 0 and cmids(folder) == [42] * 6
          and not os.path.exists(os.path.join(folder, "kom_acc.dbf-journal")),
          "exit %d: %s; %s" % (code, out, os.listdir(folder)))


# --- workstations that cache -------------------------------------------------

def caching_hosts_refuse_set(bed):
    folder = fresh(bed, "tarvo")
    for cache, name in (("batch", "kom_acc.dbf"), ("lease", "kom_acc.dbf"), ("lease", "kom_acc.cdx"),
                        ("level2", "kom_acc.dbf")):
        host = bed.host()
        before = snapshot(folder)
        handle, granted = host.ok("open", name, cache)
        code, out = kimset("set", folder, "8")
        check("a host caching %s (%s, granted %s): set refuses, nothing written" % (name, cache, granted),
              code == 1 and "zwischengespeichert geöffnet" in out and "Tarvo überall beenden" in out
              and snapshot(folder) == before, "exit %d: %s" % (code, out.strip()))
        host.ok("close", handle)
    code, out = kimset("set", folder, "8")
    check("without caching hosts set runs", code == 0, out)


def kernel_oplocks_are_broken(bed):
    folder = fresh(bed, "kernel")
    host = bed.host("kernel")
    handle, granted = host.ok("open", "kom_acc.dbf", "batch")
    check("kernel oplocks: the host gets a batch oplock", granted == 9, str(granted))
    code, out = kimset("set", folder, "12")
    notices = host.ok("breaks")
    check("kernel oplocks: set breaks the host's oplock and runs", code == 0 and notices, out)
    table = Dbf(bytes.fromhex(host.ok("read", handle, 0, 65536)))
    check("  ... and the host reads the new values",
          [table.integer(r, "ACC_CMID") for r in range(1, 7)] == [12] * 6)
    host.ok("close", handle)
    # What a workstation may cache there at all: no lease, no level II oplock.
    for cache, name, expected in (("lease", "kom_acc.dbf", "lease:"), ("level2", "kom_acc.cdx", 0)):
        handle, granted = host.ok("open", name, cache)
        check("kernel oplocks: a request for %s caching is granted none" % cache,
              granted == expected, str(granted))
        host.ok("close", handle)

    host.ok("answer-breaks", "no")
    before = snapshot(folder)
    handle, granted = host.ok("open", "kom_acc.dbf", "batch")
    start = time.monotonic()
    code, out = kimset("set", folder, "13")
    took = time.monotonic() - start
    print("        set beside a host that does not answer its break: %.1f s" % took)
    # The workstation goes away and Samba gives up its lease; until then a plain
    # open here (the snapshot's) would wait.
    host.end()
    check("kernel oplocks, the host does not answer: set refuses in German, nothing written",
          code == 1 and "zwischengespeichert geöffnet" in out and snapshot(folder) == before,
          "exit %d: %s" % (code, out.strip()))


def hidden_locks_refuse_set(bed):
    folder = fresh(bed, "nolocks")
    host = bed.host("nolocks")
    before = snapshot(folder)
    code, out = kimset("set", folder, "14")
    check("posix locking = no: set refuses in German, nothing written",
          code == 1 and "posix locking = no" in out and snapshot(folder) == before,
          "exit %d: %s" % (code, out.strip()))
    code, out = kimset("list", folder)
    check("  ... and list still reads", code == 0, out)
    host.end()


def ended_by_signal(number, frame):
    raise SystemExit("ended by signal %d" % number)  # the test bed is taken down on the way out


def main():
    signal.signal(signal.SIGTERM, ended_by_signal)
    signal.signal(signal.SIGINT, ended_by_signal)
    started = time.monotonic()
    try:
        with testbed.TestBed() as bed:
            print("test bed up in %.1f s (smbd %s)" % (time.monotonic() - started,
                                                      testbed.run("smbd", "--version").stdout.strip()))
            for test in (host_locks_refuse_kimset, kimset_locks_refuse_host, commit_seen_from_host,
                         crash_then_host_writes, deferred_journal_deletion, caching_hosts_refuse_set, kernel_oplocks_are_broken,
                         hidden_locks_refuse_set):
                try:
                    began = time.monotonic()
                    test(bed)
                    print("        (%s: %.1f s)" % (test.__name__, time.monotonic() - began))
                except Exception:
                    check(test.__name__ + " ran to its end", False, traceback.format_exc())
                finally:
                    for host in bed.hosts:
                        host.end()
                    bed.hosts = []
            if failed:
                print("smbd's last words:\n" + bed.log())
    except Exception:
        check("the test bed (network namespaces, smbd, the SMB client)", False, traceback.format_exc())
    print("file-server test: %.1f s" % (time.monotonic() - started))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
