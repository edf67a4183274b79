#!/usr/bin/python3
"""The host's side over SMB: one workstation's SMB2 client, as Tarvo's FoxPro
runtime uses the share (byte-range locks at FoxPro's offsets, oplocks and
leases, reads and writes), driven line by line from its standard input.

    smb_host.py SERVER-ADDRESS SHARE

Each input line is a JSON list [command, arguments...]; each answer is one
JSON line {"ok": ...} or {"status": "STATUS_..."}. Commands:

    open NAME CACHE          CACHE: none, batch, level2, lease (read, handle and
                             write caching asked for); answers [handle, granted]
    lock H OFFSET LENGTH     exclusive, failing at once
    unlock H OFFSET LENGTH
    read H OFFSET LENGTH     answers the bytes as hex (none past the end)
    write H OFFSET HEX
    close H
    list                     the names in the share's root
    breaks                   the break notices received so far (and forgets them)
    answer-breaks YES|NO     whether notices are acknowledged at once (default yes)

The SMB2 packets for create, lock, read, write, close and break
acknowledgements are built here: impacket 0.10 packs lock elements wrongly
under Python 3, drops the granted oplock level of a create, and mistakes a
break notice (message id 0xFFFFFFFFFFFFFFFF) for the answer it waits for.
impacket is used for the connection, the session and the tree.
"""
import json
import os
import select
import struct
import sys
import uuid

from impacket import smb3structs as s
from impacket.nt_errors import ERROR_MESSAGES
from impacket.smbconnection import SMBConnection

NOTICE_ID = 0xFFFFFFFFFFFFFFFF
STATUS_SUCCESS = 0
STATUS_PENDING = 0x103
STATUS_END_OF_FILE = 0xC0000011


class Host:
    def __init__(self, address, share):
        self.conn = SMBConnection(address, address, sess_port=445,
                                  preferredDialect=s.SMB2_DIALECT_21, timeout=20)
        self.conn.login("", "")
        self.smb = self.conn.getSMBServer()
        self.share = share
        self.tree = self.conn.connectTree(share)
        self.files = {}  # handle number -> (file id bytes, lease key or None)
        self.waiting = {}  # answers that came while another was awaited
        self.notices = []
        self.answer_breaks = True

    def sock(self):
        return self.smb._NetBIOSSession.get_socket()

    # --- packets ---------------------------------------------------------
    def send(self, command, body):
        packet = self.smb.SMB_PACKET()
        packet["Command"] = command
        packet["TreeID"] = self.tree
        packet["Data"] = body
        return self.smb.sendSMB(packet)

    def receive_one(self, timeout):
        data = self.smb._NetBIOSSession.recv_packet(timeout).get_trailer()
        packet = s.SMB2Packet(data)
        if packet["MessageID"] == NOTICE_ID and packet["Command"] == s.SMB2_OPLOCK_BREAK:
            self.notice(packet["Data"])
            return None
        if packet["Status"] == STATUS_PENDING:  # an interim answer; the real one follows
            return None
        self.waiting[packet["MessageID"]] = packet
        return packet

    def answer(self, message_id, timeout=20):
        while message_id not in self.waiting:
            self.receive_one(timeout)
        return self.waiting.pop(message_id)

    def call(self, command, body):
        packet = self.answer(self.send(command, body))
        return packet["Status"], packet["Data"]

    def notice(self, data):
        size = struct.unpack_from("<H", data, 0)[0]
        if size == 24:  # an oplock break: level, file id
            level = data[2]
            file_id = data[8:24]
            self.notices.append({"kind": "oplock", "level": level, "handle": self.handle_of(file_id)})
            if self.answer_breaks:
                self.send(s.SMB2_OPLOCK_BREAK, struct.pack("<HBBL", 24, level, 0, 0) + file_id)
        elif size == 44:  # a lease break: key, current and new state
            flags, key, current, new = struct.unpack_from("<L16sLL", data, 4)
            self.notices.append({"kind": "lease", "from": current, "to": new})
            if self.answer_breaks and flags & 1:  # acknowledgement required
                self.send(s.SMB2_OPLOCK_BREAK, struct.pack("<HHL16sLQ", 36, 0, 0, key, new, 0))

    def handle_of(self, file_id):
        for number, (known, _) in self.files.items():
            if known == file_id:
                return number
        return None

    def drain(self):
        """Reads what the server sent meanwhile (break notices, late answers)."""
        while select.select([self.sock()], [], [], 0)[0]:
            self.receive_one(5)

    # --- commands --------------------------------------------------------
    def open(self, name, cache):
        level = {"none": 0, "level2": s.SMB2_OPLOCK_LEVEL_II, "batch": s.SMB2_OPLOCK_LEVEL_BATCH,
                 "lease": s.SMB2_OPLOCK_LEVEL_LEASE}[cache]
        name_bytes = name.encode("utf-16le")
        access = s.FILE_READ_DATA | s.FILE_WRITE_DATA | s.FILE_READ_ATTRIBUTES | s.SYNCHRONIZE
        share = s.FILE_SHARE_READ | s.FILE_SHARE_WRITE
        contexts = b""
        key = None
        if cache == "lease":
            key = uuid.uuid4().bytes
            state = s.SMB2_LEASE_READ_CACHING | s.SMB2_LEASE_HANDLE_CACHING | s.SMB2_LEASE_WRITE_CACHING
            lease = struct.pack("<16sLLQ", key, state, 0, 0)
            # Create context "RqLs": header 16 bytes, the name (4) padded to 8, then the data.
            contexts = struct.pack("<LHHHHL", 0, 16, 4, 0, 24, len(lease)) + b"RqLs" + b"\0" * 4 + lease
        fixed = 56
        name_offset = 64 + fixed
        pad = b"\0" * ((8 - (name_offset + len(name_bytes)) % 8) % 8) if contexts else b""
        contexts_offset = name_offset + len(name_bytes) + len(pad) if contexts else 0
        body = struct.pack("<HBBLQQLLLLLHHLL", 57, 0, level, 2, 0, 0, access, 0x80, share,
                           1,  # FILE_OPEN
                           0x40,  # FILE_NON_DIRECTORY_FILE
                           name_offset, len(name_bytes), contexts_offset, len(contexts))
        body += name_bytes + pad + contexts
        status, data = self.call(s.SMB2_CREATE, body)
        if status != STATUS_SUCCESS:
            return status, None
        granted = data[2]
        file_id = data[64:80]
        if granted == s.SMB2_OPLOCK_LEVEL_LEASE:
            offset, length = struct.unpack_from("<LL", data, 80)
            context = data[offset - 64:offset - 64 + length]
            data_offset = struct.unpack_from("<H", context, 10)[0]
            lease_state = struct.unpack_from("<L", context, data_offset + 16)[0]
            granted = "lease:" + "".join(c for c, bit in (("R", 1), ("H", 2), ("W", 4)) if lease_state & bit)
        handle = len(self.files) + 1
        self.files[handle] = (file_id, key)
        return status, [handle, granted]

    def lock(self, handle, offset, length, flags):
        body = struct.pack("<HHL16sQQLL", 48, 1, 0, self.files[handle][0], offset, length, flags, 0)
        return self.call(s.SMB2_LOCK, body)[0], None

    def read(self, handle, offset, length):
        body = struct.pack("<HBBLQ16sLLLHHB", 49, 0x50, 0, length, offset, self.files[handle][0],
                           0, 0, 0, 0, 0, 0)
        status, data = self.call(s.SMB2_READ, body)
        if status == STATUS_END_OF_FILE:
            return STATUS_SUCCESS, ""
        if status != STATUS_SUCCESS:
            return status, None
        data_offset, data_length = data[2], struct.unpack_from("<L", data, 4)[0]
        return status, data[data_offset - 64:data_offset - 64 + data_length].hex()

    def write(self, handle, offset, hex_bytes):
        payload = bytes.fromhex(hex_bytes)
        body = struct.pack("<HHLQ16sLLHHL", 49, 64 + 48, len(payload), offset, self.files[handle][0],
                           0, 0, 0, 0, 0) + payload
        return self.call(s.SMB2_WRITE, body)[0], None

    def close(self, handle):
        file_id = self.files.pop(handle)[0]
        return self.call(s.SMB2_CLOSE, struct.pack("<HHL16s", 24, 0, 0, file_id))[0], None

    def run(self, words):
        command, args = words[0], words[1:]
        if command == "open":
            return self.open(args[0], args[1])
        if command == "lock":
            return self.lock(args[0], args[1], args[2],
                             s.SMB2_LOCKFLAG_EXCLUSIVE_LOCK | s.SMB2_LOCKFLAG_FAIL_IMMEDIATELY)
        if command == "unlock":
            return self.lock(args[0], args[1], args[2], s.SMB2_LOCKFLAG_UNLOCK)
        if command == "read":
            return self.read(*args)
        if command == "write":
            return self.write(*args)
        if command == "close":
            return self.close(args[0])
        if command == "list":
            return STATUS_SUCCESS, sorted(f.get_longname() for f in self.conn.listPath(
                self.share, "*") if f.get_longname() not in (".", ".."))
        if command == "breaks":
            self.drain()
            notices, self.notices = self.notices, []
            return STATUS_SUCCESS, notices
        if command == "answer-breaks":
            self.answer_breaks = args[0] == "yes"
            return STATUS_SUCCESS, None
        raise ValueError("unknown command " + command)


def status_name(status):
    return ERROR_MESSAGES.get(status, ("0x%08X" % status,))[0]


def main():
    host = Host(sys.argv[1], sys.argv[2])
    print(json.dumps({"ok": "connected"}), flush=True)
    stdin = sys.stdin.fileno()
    buffered = b""
    while True:
        # Break notices are answered while the host waits for its next command,
        # as a workstation answers them while its user does nothing.
        ready = select.select([stdin, host.sock()], [], [])[0]
        if host.sock() in ready:
            host.receive_one(5)
            continue
        chunk = os.read(stdin, 65536)
        if not chunk:
            return
        buffered += chunk
        while b"\n" in buffered:
            line, buffered = buffered.split(b"\n", 1)
            status, result = host.run(json.loads(line))
            answer = {"ok": result} if status == STATUS_SUCCESS else {"status": status_name(status)}
            print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()
