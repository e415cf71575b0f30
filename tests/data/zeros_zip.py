#!/usr/bin/env python3
"""Writes a ZIP archive of entries that hold nothing but zero bytes, deflated, with honest
headers: every declared size and CRC-32 is that of the data. The tests use it for archives
that are small on disk and declare far more than may be unpacked.

  zeros_zip.py OUT COUNT MIB    COUNT entries zero0.bin, zero1.bin, ... of MIB MiB each

Gigabytes are written in well under a second: the data is never compressed or checksummed
byte by byte. After a full flush deflate starts afresh, so every further MiB of zeros
deflates to the same bytes, and the stream is those bytes repeated. The CRC-32 of the
zeros comes from the map crc -> crc32(one MiB of zeros, crc), which is affine over GF(2):
composed with itself by squaring, it gives the checksum of any number of MiB. Before
writing, a small archive made the same way is read back through Python's zipfile, which
checks data, sizes and checksums.
"""
import struct
import sys
import zipfile
import zlib

MIB = 1 << 20


def deflated_zeros(mib):
    """Raw deflate data of `mib` MiB of zero bytes."""
    chunk = bytes(MIB)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
    if mib == 1:
        return first + c.flush()
    more = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
    assert again == more, "deflate does not repeat itself after a full flush"
    return first + again * (mib - 1) + c.flush()


def apply(m, crc):
    cols, const = m
    for bit in range(32):
        if crc >> bit & 1:
            const ^= cols[bit]
    return const


def compose(outer, inner):
    """outer(inner(x)) as a map of the same form."""
    const = apply(outer, inner[1])
    return [apply(outer, col) ^ outer[1] for col in inner[0]], const


def crc_of_zeros(mib):
    chunk = bytes(MIB)
    const = zlib.crc32(chunk, 0)
    step = ([zlib.crc32(chunk, 1 << bit) ^ const for bit in range(32)], const)
    result = ([1 << bit for bit in range(32)], 0)  # the identity
    while mib:
        if mib & 1:
            result = compose(step, result)
        step = compose(step, step)
        mib >>= 1
    return apply(result, 0)


def write(path, count, mib):
    data = deflated_zeros(mib)
    crc = crc_of_zeros(mib)
    size = mib * MIB
    assert size < 0xFFFFFFFF and len(data) * count < 0xFFFFFFFF, "no Zip64 records are written"
    central = b""
    with open(path, "wb") as out:
        for i in range(count):
            name = ("zero%d.bin" % i).encode()
            offset = out.tell()
            # version 20, flag 2 (maximum compression), deflate, 2020-01-01 12:00
            fields = (20, 2, 8, 0x6000, 0x5021, crc, len(data), size, len(name))
            out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, *fields, 0) + name + data)
            central += struct.pack("<IH", 0x02014B50, 20) + struct.pack("<HHHHHIIIHHHHHII", *fields, 0, 0, 0, 0, 0,
                                                                        offset) + name
        start = out.tell()
        out.write(central)
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), start, 0))


def self_check(path):
    write(path, 2, 3)
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            assert z.read(info) == bytes(3 * MIB), info.filename
    assert crc_of_zeros(5) == zlib.crc32(bytes(5 * MIB))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    self_check(sys.argv[1])
    write(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
