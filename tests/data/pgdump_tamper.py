#!/usr/bin/env python3
"""Changes an uncompressed PostgreSQL custom-format archive (pg_dump -Fc -Z0, archive
version 1.14 as PostgreSQL 12 to 15 write it) and writes it back so that pg_restore still
reads it: the tests use it to hand the import crafted dumps.

  pgdump_tamper.py IN OUT copystmt TABLE TEXT   the COPY statement of TABLE's data
  pgdump_tamper.py IN OUT defn TAG TEXT [DESC]  the definition text of entry TAG (of type
                                                DESC, "TABLE DATA" when not given)
  pgdump_tamper.py IN OUT append TABLE TEXT     raw bytes added at the very end of TABLE's
                                                data block, after pg_dump's own "\." line
  pgdump_tamper.py IN OUT inject TABLE TEXT     raw bytes added after TABLE's last row,
                                                before pg_dump's "\." line
  pgdump_tamper.py IN OUT namespace TAG SCHEMA [DESC]
                                                the schema of entry TAG (of type DESC,
                                                "TABLE DATA" when not given)
  pgdump_tamper.py IN list                      the entries, one a line

TEXT is taken as is (newlines included). IN and OUT may be the same file.

Layout read here (all integers are a sign byte and then intSize little-endian bytes,
strings an integer length, -1 for none, and the bytes; offsets a flag byte and offSize
little-endian bytes):
  "PGDMP", version major/minor/revision, intSize, offSize, format (1 = custom),
  compression, creation time (7 integers), database name, server version, pg_dump version,
  the entry count and the entries: dumpId, hadDumper, table oid, oid, tag, desc, section,
  defn, dropStmt, copyStmt, namespace, tablespace, tableam, owner, "false", the
  dependencies (strings up to a missing one), and the file offset of the entry's data;
  then the data blocks: a type byte (1 = data), the dumpId and chunks (length, bytes) up
  to a zero length.
"""
import sys

K_OFFSET_POS_NOT_SET = 1
K_OFFSET_POS_SET = 2
K_OFFSET_NO_DATA = 3
BLK_DATA = 1
BLK_BLOBS = 3

# Entry fields in file order; "S" a string, "I" an integer.
ENTRY_FIELDS = [
    ("dumpId", "I"), ("hadDumper", "I"), ("tableoid", "S"), ("oid", "S"), ("tag", "S"),
    ("desc", "S"), ("section", "I"), ("defn", "S"), ("dropStmt", "S"), ("copyStmt", "S"),
    ("namespace", "S"), ("tablespace", "S"), ("tableam", "S"), ("owner", "S"),
    ("withOids", "S"),
]


class Fail(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.int_size = 4
        self.off_size = 8

    def take(self, n):
        if self.pos + n > len(self.data):
            raise Fail("archive ends early at byte %d" % self.pos)
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def byte(self):
        return self.take(1)[0]

    def int(self):
        sign = self.byte()
        value = int.from_bytes(self.take(self.int_size), "little")
        return -value if sign else value

    def str(self):
        n = self.int()
        if n < 0:
            return None
        return self.take(n)

    def offset(self):
        flag = self.byte()
        return flag, int.from_bytes(self.take(self.off_size), "little")


class Writer:
    def __init__(self, int_size, off_size):
        self.out = bytearray()
        self.int_size = int_size
        self.off_size = off_size

    def byte(self, b):
        self.out.append(b)

    def int(self, value):
        self.byte(1 if value < 0 else 0)
        self.out += abs(value).to_bytes(self.int_size, "little")

    def str(self, s):
        if s is None:
            self.int(-1)
        else:
            self.int(len(s))
            self.out += s

    def offset(self, flag, value):
        self.byte(flag)
        self.out += value.to_bytes(self.off_size, "little")


class Archive:
    def __init__(self, data):
        r = Reader(data)
        if r.take(5) != b"PGDMP":
            raise Fail("not a custom-format archive")
        self.version = tuple(r.take(3))
        if self.version[:2] != (1, 14):
            raise Fail("archive version %d.%d.%d; only 1.14 is handled" % self.version)
        r.int_size, r.off_size = r.byte(), r.byte()
        self.int_size, self.off_size = r.int_size, r.off_size
        if r.byte() != 1:
            raise Fail("not a custom-format archive")
        self.compression = r.int()
        if self.compression != 0:
            raise Fail("compressed archive (level %d); dump it with -Z0" % self.compression)
        self.created = [r.int() for _ in range(7)]
        self.names = [r.str() for _ in range(3)]
        self.entries = []
        for _ in range(r.int()):
            e = {}
            for name, kind in ENTRY_FIELDS:
                e[name] = r.int() if kind == "I" else r.str()
            deps = []
            while True:
                d = r.str()
                if d is None:
                    break
                deps.append(d)
            e["deps"] = deps
            e["offFlag"], e["off"] = r.offset()
            self.entries.append(e)
        # The blocks follow in the order pg_dump wrote them; their dumpIds say whose they are.
        self.blocks = []
        by_id = {e["dumpId"]: e for e in self.entries}
        while r.pos < len(data):
            start = r.pos
            kind = r.byte()
            if kind != BLK_DATA:
                raise Fail("data block of type %d at byte %d is not handled" % (kind, start))
            dump_id = r.int()
            chunks = []
            while True:
                n = r.int()
                if n == 0:
                    break
                chunks.append(r.take(n))
            entry = by_id.get(dump_id)
            if entry is None:
                raise Fail("data block at byte %d names unknown entry %d" % (start, dump_id))
            if entry["offFlag"] == K_OFFSET_POS_SET and entry["off"] != start:
                raise Fail("entry %d says its data is at %d, found at %d" % (dump_id, entry["off"], start))
            entry["data"] = chunks
            self.blocks.append(dump_id)

    def write(self):
        by_id = {e["dumpId"]: e for e in self.entries}
        # The table of contents does not change size with the offsets, so a first pass
        # gives where the data begins and a second writes the real positions.
        offsets = {}
        for _ in range(2):
            w = Writer(self.int_size, self.off_size)
            w.out += b"PGDMP" + bytes(self.version)
            w.byte(self.int_size)
            w.byte(self.off_size)
            w.byte(1)
            w.int(self.compression)
            for v in self.created:
                w.int(v)
            for s in self.names:
                w.str(s)
            w.int(len(self.entries))
            for e in self.entries:
                for name, kind in ENTRY_FIELDS:
                    (w.int if kind == "I" else w.str)(e[name])
                for d in e["deps"]:
                    w.str(d)
                w.str(None)
                if e["dumpId"] in offsets:
                    w.offset(K_OFFSET_POS_SET, offsets[e["dumpId"]])
                else:
                    w.offset(e["offFlag"] if e["offFlag"] == K_OFFSET_NO_DATA else K_OFFSET_POS_NOT_SET, 0)
            for dump_id in self.blocks:
                offsets[dump_id] = len(w.out)
                w.byte(BLK_DATA)
                w.int(dump_id)
                for chunk in by_id[dump_id]["data"]:
                    w.int(len(chunk))
                    w.out += chunk
                w.int(0)
        return bytes(w.out)

    def find(self, tag, desc):
        found = [e for e in self.entries if e["tag"] == tag.encode() and e["desc"] == desc.encode()]
        if len(found) != 1:
            raise Fail("%d entries named %s of type %s" % (len(found), tag, desc))
        return found[0]


def text(value):
    return value.encode("utf-8", "surrogateescape")


def main(argv):
    if len(argv) >= 3 and argv[2] == "list":
        a = Archive(open(argv[1], "rb").read())
        for e in a.entries:
            show = lambda v: "-" if v is None else v.decode("utf-8", "replace")
            print("%d\t%s\t%s\t%s\t%s" % (e["dumpId"], show(e["desc"]), show(e["namespace"]), show(e["tag"]),
                                          sum(map(len, e["data"])) if "data" in e else "-"))
        return 0
    if len(argv) < 6:
        sys.stderr.write(__doc__)
        return 2
    src, dst, op = argv[1], argv[2], argv[3]
    a = Archive(open(src, "rb").read())
    if op == "defn":
        if len(argv) not in (6, 7):
            raise Fail("defn takes TAG TEXT [DESC]")
        a.find(argv[4], argv[6] if len(argv) == 7 else "TABLE DATA")["defn"] = text(argv[5])
    elif op in ("copystmt", "append", "inject"):
        if len(argv) != 6:
            raise Fail("%s takes TABLE TEXT" % op)
        e = a.find(argv[4], "TABLE DATA")
        if op == "copystmt":
            e["copyStmt"] = text(argv[5])
        elif "data" not in e:
            raise Fail("%s has no data block" % argv[4])
        elif not argv[5]:
            pass  # a zero-length chunk would end the block early
        elif op == "append":
            e["data"].append(text(argv[5]))
        else:
            # pg_dump ends the rows with a chunk of its own holding "\." and blank lines.
            if not e["data"] or e["data"][-1].strip(b"\n") != b"\\.":
                raise Fail("%s's data block does not end with pg_dump's \\. line" % argv[4])
            e["data"].insert(len(e["data"]) - 1, text(argv[5]))
    elif op == "namespace":
        if len(argv) not in (6, 7):
            raise Fail("namespace takes TAG SCHEMA [DESC]")
        e = a.find(argv[4], argv[6] if len(argv) == 7 else "TABLE DATA")
        e["namespace"] = text(argv[5])
    else:
        raise Fail("unknown operation " + op)
    out = a.write()
    with open(dst, "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (Fail, OSError) as err:
        sys.stderr.write("pgdump_tamper: %s\n" % err)
        sys.exit(1)
