#!/usr/bin/env python3
"""version_info.py RESOURCE: prints what a Windows version resource (VS_VERSIONINFO, as
wrestool -x --type=16 extracts it) says, one line each: the fixed file and product versions,
then every text of its string tables as KEY=VALUE, in the order stored."""
import struct
import sys


def blocks(data, start, end):
    """The child blocks of a version resource between start and end:
    (key, value bytes, value type, start of children, end of block)."""
    at = start
    while at + 6 <= end:
        length, value_length, value_type = struct.unpack_from("<HHH", data, at)
        if length == 0:
            break
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        # A text value's length counts UTF-16 units, a binary one bytes.
        value_bytes = value_length * 2 if value_type == 1 else value_length
        children_at = (value_at + value_bytes + 3) & ~3
        yield key, data[value_at:value_at + value_bytes], value_type, children_at, at + length
        at = (at + length + 3) & ~3


def version(high, low):
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"


def main():
    data = open(sys.argv[1], "rb").read()
    root = next(blocks(data, 0, len(data)))
    key, value, _, children_at, end = root
    if key != "VS_VERSION_INFO" or len(value) != 52:
        sys.exit(f"{sys.argv[1]}: no VS_VERSION_INFO with a fixed part")
    fixed = struct.unpack_from("<13I", value)
    print("FileVersion(fixed)=" + version(fixed[2], fixed[3]))
    print("ProductVersion(fixed)=" + version(fixed[4], fixed[5]))
    for key, _, _, tables_at, tables_end in blocks(data, children_at, end):
        if key != "StringFileInfo":
            continue
        for table, _, _, strings_at, strings_end in blocks(data, tables_at, tables_end):
            for name, text, _, _, _ in blocks(data, strings_at, strings_end):
                print(f"[{table}] {name}=" + text.decode("utf-16-le").rstrip("\0"))


if __name__ == "__main__":
    main()
