#!/usr/bin/env python3
"""Writes a small ZIP archive whose entries keep sizes and local header offsets in Zip64
records (0xFFFFFFFF in the 32-bit fields), as archives of 4 GiB and more do, without the
gigabytes: the tests use it to reach that reading path quickly.

  zip64_records.py OUT [DAMAGE]

Entries, each with a different set of values in its central record's Zip64 field:
  sizes.sql     deflated, both sizes            stored.bin  stored, both sizes
  size.txt      deflated, the size only         offset.txt  deflated, the offset only
  all.sql       deflated, sizes and offset
DAMAGE spoils all.sql: "crc" (a checksum that does not match), "more" (declares one byte
more than it holds), "less" (one byte less), "offset" (a local header offset that points
elsewhere), "record" (a Zip64 field too short for the values it must hold).
"""
import struct
import sys
import zipfile
import zlib

ENTRIES = [
    ("sizes.sql", b"INSERT INTO CameraMng VALUES (1, 'cam');\n" * 40, 8, ("usize", "csize")),
    ("stored.bin", bytes(range(256)) * 3, 0, ("usize", "csize")),
    ("size.txt", b"only the size is in the record\n" * 10, 8, ("usize",)),
    ("offset.txt", b"only the offset is in the record\n" * 10, 8, ("offset",)),
    ("all.sql", b"SELECT setval('userinfo_userid_seq', 42);\n" * 30, 8, ("usize", "csize", "offset")),
]


def compress(data, method):
    if method == 0:
        return data
    c = zlib.compressobj(8, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def write(path, damage=None):
    out = bytearray()
    central = bytearray()
    for name, data, method, fields in ENTRIES:
        packed = compress(data, method)
        crc = zlib.crc32(data)
        usize, csize = len(data), len(packed)
        spoiled = name == "all.sql"
        if spoiled and damage == "crc":
            crc ^= 1
        if spoiled and damage == "more":
            usize += 1
        if spoiled and damage == "less":
            usize -= 1
        offset = len(out)
        bname = name.encode()
        sized = "usize" in fields or "csize" in fields
        # The local header: both sizes in its Zip64 field whenever the central record has either.
        local_extra = struct.pack("<HHQQ", 1, 16, usize, csize) if sized else b""
        local_sizes = (0xFFFFFFFF, 0xFFFFFFFF) if sized else (csize, usize)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, method, 0x6000, 0x5021, crc, local_sizes[1],
                           local_sizes[0], len(bname), len(local_extra)) + bname + local_extra + packed
        record = b""
        if "usize" in fields:
            record += struct.pack("<Q", usize)
        if "csize" in fields:
            record += struct.pack("<Q", csize)
        if "offset" in fields:
            record += struct.pack("<Q", offset + (7 if spoiled and damage == "offset" else 0))
        if spoiled and damage == "record":
            record = record[:-8]
        central_extra = struct.pack("<HH", 1, len(record)) + record
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, method, 0x6000, 0x5021, crc,
                               0xFFFFFFFF if "csize" in fields else csize,
                               0xFFFFFFFF if "usize" in fields else usize, len(bname), len(central_extra), 0, 0, 0,
                               0, 0xFFFFFFFF if "offset" in fields else offset) + bname + central_extra
    start = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(ENTRIES), len(ENTRIES), len(central), start, 0)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    write(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else None)
    if len(sys.argv) == 2:
        with zipfile.ZipFile(sys.argv[1]) as z:
            for name, data, _, _ in ENTRIES:
                assert z.read(name) == data, name
