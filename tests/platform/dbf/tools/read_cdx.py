#!/usr/bin/env python3
"""An independent reader of compound index files, written from the published
layout: prints every tag's entries as "TAG RECORD KEYHEX" in tree order,
following the leftmost path to the first leaf and then the right siblings.
Character keys get blanks for trailing bytes; pass their tag names after the
file name."""
import struct
import sys

PAGE = 512


def entries(data, header, keylen, filler):
    node = struct.unpack_from('<I', data, header)[0]
    while True:
        attr, count = struct.unpack_from('<HH', data, node)
        if attr & 2:
            break
        node = struct.unpack_from('>I', data, node + 12 + keylen + 4)[0]
    while True:
        attr, count = struct.unpack_from('<HH', data, node)
        right = struct.unpack_from('<I', data, node + 8)[0]
        recmask = struct.unpack_from('<I', data, node + 14)[0]
        recbits, dupbits, trailbits, size = data[node + 20], data[node + 21], data[node + 22], data[node + 23]
        cursor = node + PAGE
        key = b''
        for i in range(count):
            value = int.from_bytes(data[node + 24 + i * size:node + 24 + (i + 1) * size], 'little')
            record = value & recmask
            dup = 0 if i == 0 else (value >> recbits) & ((1 << dupbits) - 1)
            trail = (value >> (recbits + dupbits)) & ((1 << trailbits) - 1)
            fresh = keylen - dup - trail
            cursor -= fresh
            key = key[:dup] + data[cursor:cursor + fresh] + bytes([filler]) * trail
            yield record, key
        if right in (0, 0xFFFFFFFF):
            return
        node = right


def main():
    data = open(sys.argv[1], 'rb').read()
    character = set(sys.argv[2:])
    for offset, name in entries(data, 0, 10, 0x20):
        tag = name.decode('ascii').strip()
        keylen = struct.unpack_from('<H', data, offset + 12)[0]
        for record, key in entries(data, offset, keylen, 0x20 if tag in character else 0):
            print(tag, record, key.hex().upper())


main()
