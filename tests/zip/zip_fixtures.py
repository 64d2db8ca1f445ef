#!/usr/bin/env python3
"""The recipe of the committed ZIP fixtures in data/fixtures/, which the ZIP tests copy.

python3 zip_fixtures.py             rewrites every fixture in data/fixtures/
python3 zip_fixtures.py OUTDIR      writes every fixture into OUTDIR instead
python3 zip_fixtures.py OUTDIR NAME...  writes only OUTDIR/NAME.zip for each NAME

The tests never run this script: the zip and 7z tools, and the compressors behind zipfile,
change their output between versions, so a fixture is made once and committed. Run it only
to add or change a fixture, and commit the files it changed.

Well-formed archives come from the zipfile module (and the zip and 7z tools where another
writer matters); damaged and unusual ones from the small writer below, which lays out every
record by hand so a test can break exactly one field. Every time stamp is fixed, so an
unchanged recipe writes the same bytes again on the same tool versions.

One fixture is not here: "stored", 3.6 MB of BIG stored, is written by the tests themselves
(zip_test_support.hpp) rather than kept in the repository.
"""
import bz2
import io
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

STORED, DEFLATE, BZIP2, LZMA = 0, 8, 12, 14
FIXED_TIME = (2024, 1, 2, 3, 4, 6)  # DOS times have two-second steps
FIXED_EPOCH = 1704164646  # FIXED_TIME in UTC, for the files the tools read
ZIP64_MARK = 0xFFFFFFFF

# Several blocks of every decoder and buffer (1 MiB) are crossed by this payload.
BIG = b"".join(b"line %08d of a file that compresses well\n" % i for i in range(80000))


def compress(method, data):
    if method == STORED:
        return data
    if method == DEFLATE:
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()
    if method == BZIP2:
        return bz2.compress(data)
    if method == LZMA:
        c = lzma.LZMACompressor(lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1}])
        props = lzma._encode_filter_properties({"id": lzma.FILTER_LZMA1})
        return struct.pack("<BBH", 9, 4, len(props)) + props + c.compress(data) + c.flush()
    return data  # unsupported methods: the bytes are never decoded


class Entry:
    def __init__(self, name, data=b"", method=STORED, flags=0, version=20, crc=None,
                 compressed=None, size=None, local_name=None, central_extra=b"",
                 local_extra=b"", zip64=False, local_signature=b"PK\x03\x04"):
        self.name = name if isinstance(name, bytes) else name.encode()
        self.data = data
        self.method = method
        self.flags = flags
        self.version = version
        self.crc = zlib.crc32(data) if crc is None else crc
        self.compressed = compress(method, data) if compressed is None else compressed
        self.size = len(data) if size is None else size
        self.local_name = self.name if local_name is None else local_name
        self.central_extra = central_extra
        self.local_extra = local_extra
        self.zip64 = zip64  # sizes and offset only in the ZIP64 extra field
        self.local_signature = local_signature


def build(entries, prefix=b"", comment=b"", zip64_end=False, cd_offset_delta=0):
    """Lays out the archive; offsets are those of the archive proper, as a self-extracting stub
    in front (`prefix`) leaves them."""
    out = io.BytesIO()
    offsets = []
    for e in entries:
        offsets.append(out.tell())
        out.write(e.local_signature + struct.pack(
            "<HHHHHIIIHH", e.version, e.flags, e.method, 0, 0x21, e.crc, len(e.compressed),
            e.size, len(e.local_name), len(e.local_extra)))
        out.write(e.local_name + e.local_extra + e.compressed)
    cd_start = out.tell()
    for e, offset in zip(entries, offsets):
        extra = e.central_extra
        sizes = (len(e.compressed), e.size, offset)
        if e.zip64:
            extra = struct.pack("<HHQQQ", 1, 24, e.size, len(e.compressed), offset) + extra
            sizes = (ZIP64_MARK, ZIP64_MARK, ZIP64_MARK)
        out.write(b"PK\x01\x02" + struct.pack(
            "<HHHHHHIIIHHHHHII", 0x031E, e.version, e.flags, e.method, 0, 0x21, e.crc,
            sizes[0], sizes[1], len(e.name), len(extra), 0, 0, 0, 0o100644 << 16, sizes[2]))
        out.write(e.name + extra)
    cd_size = out.tell() - cd_start
    cd_offset = cd_start + cd_offset_delta
    count = len(entries)
    if zip64_end:
        end64 = out.tell()
        out.write(b"PK\x06\x06" + struct.pack("<QHHIIQQQQ", 44, 45, 45, 0, 0, count, count,
                                              cd_size, cd_offset))
        out.write(b"PK\x06\x07" + struct.pack("<IQI", 0, end64, 1))
        out.write(b"PK\x05\x06" + struct.pack("<HHHHIIH", 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                              ZIP64_MARK, ZIP64_MARK, len(comment)))
    else:
        out.write(b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, cd_size,
                                              cd_offset, len(comment)))
    return prefix + out.getvalue() + comment


def member_info(name, method):
    """What zipfile makes of a plain name, but with the fixed time stamp."""
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.compress_type = method
    info.external_attr = 0o600 << 16
    return info


def with_zipfile(method, members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=method) as z:
        for name, data in members:
            z.writestr(member_info(name, method), data)
    return out.getvalue()


def by_tool(command, files):
    """Runs an archiver over `files` (name -> bytes) in a scratch directory."""
    with tempfile.TemporaryDirectory() as scratch:
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(scratch, name)), exist_ok=True)
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(data)
        for parent, directories, names in os.walk(scratch):
            for entry in directories + names:
                os.utime(os.path.join(parent, entry), (FIXED_EPOCH, FIXED_EPOCH))
        target = os.path.join(scratch, "out.zip")
        subprocess.run(command + [target] + sorted(files), cwd=scratch, check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, TZ="UTC"))
        with open(target, "rb") as f:
            return f.read()


def symlink_member():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        info = zipfile.ZipInfo("link")
        info.create_system = 3
        info.external_attr = 0o120777 << 16
        z.writestr(info, "../../outside/target")
    return out.getvalue()


def force_zip64():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
        with z.open(member_info("big.txt", zipfile.ZIP_DEFLATED), "w", force_zip64=True) as f:
            f.write(BIG)
        z.writestr(member_info("small.txt", zipfile.ZIP_DEFLATED), b"small")
    return out.getvalue()


def patch_last_central(data, field, value, fmt="<H"):
    """Sets a field of the last central-directory record."""
    at = data.rindex(b"PK\x01\x02") + field
    return data[:at] + struct.pack(fmt, value) + data[at + struct.calcsize(fmt):]


def two_members(second):
    return build([Entry("first.txt", b"first"), second])


def bad_crc_entry():
    return Entry("second.txt", b"second data", method=DEFLATE, crc=zlib.crc32(b"other"))


FIXTURES = {
    # one member per method, from zipfile (and "stored", from the tests' own writer)
    "deflate": lambda: with_zipfile(zipfile.ZIP_DEFLATED, [("dir/deflate.txt", BIG)]),
    "bzip2": lambda: with_zipfile(zipfile.ZIP_BZIP2, [("dir/bzip2.txt", BIG)]),
    "lzma": lambda: with_zipfile(zipfile.ZIP_LZMA, [("dir/lzma.txt", BIG)]),
    "empty-members": lambda: build([
        Entry("empty-stored", b"", STORED), Entry("empty-deflate", b"", DEFLATE),
        Entry("empty-bzip2", b"", BZIP2), Entry("empty-lzma", b"", LZMA)]),
    # other writers
    "zip-tool": lambda: by_tool(["zip", "-q", "-9"], {"a/one.txt": BIG, "b.txt": b"bee"}),
    "7z-bzip2": lambda: by_tool(["7z", "a", "-tzip", "-mm=BZip2"], {"a/one.txt": BIG}),
    "7z-lzma": lambda: by_tool(["7z", "a", "-tzip", "-mm=LZMA"], {"a/one.txt": BIG}),
    # ZIP64: sizes in the local extra field only (zipfile's force_zip64), and in the central
    # extra field with ZIP64 end records
    "zip64-local": force_zip64,
    "zip64-central": lambda: build([Entry("a.txt", BIG, DEFLATE, zip64=True),
                                    Entry("b.txt", b"bee", STORED, zip64=True)],
                                   zip64_end=True),
    # names
    "utf8-names": lambda: with_zipfile(zipfile.ZIP_STORED, [("grüße/ünïcødé.txt", b"u")]),
    "cp437-names": lambda: build([Entry(b"caf\x82/\x94\xe1.txt", b"c")]),
    "nul-name": lambda: build([Entry(b"real.txt\x00ignored", b"n")]),
    "duplicates": lambda: build([Entry("dup.txt", b"first"), Entry("other", b"o"),
                                 Entry("dup.txt", b"second", DEFLATE)]),
    "directories": lambda: build([Entry("d/"), Entry("d/sub/"), Entry("d/f.txt", b"f"),
                                  Entry("e/deep/")]),
    "symlink": symlink_member,
    "traversal": lambda: build([Entry("../../up.txt", b"1"), Entry("/abs/root.txt", b"2"),
                                Entry("a/./b//c.txt", b"3"), Entry("a/../../d.txt", b"4"),
                                Entry("..\\back.txt", b"5"), Entry("C:/drive.txt", b"6")]),
    "root-file": lambda: build([Entry("../", b""), Entry("..", b"x")]),
    "prefix-and-comment": lambda: build([Entry("p.txt", b"payload", DEFLATE)],
                                        prefix=b"#!/bin/sh\nexit 0\n" * 50,
                                        comment=b"an archive comment"),
    "extra-padding": lambda: build([Entry("pad.txt", b"pad", central_extra=b"\x00\x00\x00")]),
    # damage: the central directory or the end records
    "text": lambda: b"this is a text file and no ZIP archive at all\n" * 3,
    "empty": lambda: b"",
    "cut-short": lambda: with_zipfile(zipfile.ZIP_DEFLATED, [("a.txt", BIG)])[:-10],
    "central-signature": lambda: build([Entry("a.txt", b"a")]).replace(b"PK\x01\x02", b"PK\x01\x09"),
    "central-overrun": lambda: patch_last_central(build([Entry("a.txt", b"a"),
                                                         Entry("b.txt", b"b")]), 28, 200),
    "extra-overrun": lambda: build([Entry("first.txt", b"first"),
                                    Entry("b.txt", b"b", central_extra=struct.pack("<HH", 0x5455, 40))]),
    "zip64-extra-short": lambda: build([Entry("first.txt", b"first"),
                                        Entry("b.txt", b"b", zip64=True)]).replace(
        struct.pack("<HH", 1, 24), struct.pack("<HH", 1, 0)),
    # damage found at a member: the members before it are extracted
    "local-signature": lambda: two_members(Entry("second.txt", b"s", local_signature=b"PK\x03\x05")),
    "local-name": lambda: two_members(Entry("second.txt", b"s", local_name=b"secont.txt")),
    "bad-crc": lambda: two_members(bad_crc_entry()),
    "bad-crc-stored": lambda: two_members(Entry("second.txt", b"second", crc=1)),
    "size-larger": lambda: two_members(Entry("second.txt", b"second", DEFLATE, size=100)),
    "size-smaller": lambda: two_members(Entry("second.txt", b"second", DEFLATE, size=3)),
    "data-past-end": lambda: patch_last_central(two_members(Entry("second.txt", b"s")), 20,
                                                100000, "<I"),
    # other failures: at the member
    "encrypted": lambda: two_members(Entry("second.txt", b"s", flags=1)),
    "strong-encryption": lambda: two_members(Entry("second.txt", b"s", flags=0x41)),
    "patch-data": lambda: two_members(Entry("second.txt", b"s", flags=0x20)),
    "method-zstd": lambda: two_members(Entry("second.txt", b"s", method=93)),
    "method-xz": lambda: two_members(Entry("second.txt", b"s", method=95)),
    "method-deflate64": lambda: two_members(Entry("second.txt", b"s", method=9)),
    "deflate-invalid": lambda: two_members(Entry("second.txt", b"s" * 10, DEFLATE,
                                                 compressed=b"\xff" * 16)),
    "deflate-truncated": lambda: two_members(Entry("second.txt", BIG, DEFLATE,
                                                   compressed=compress(DEFLATE, BIG)[:4000])),
    "bzip2-invalid": lambda: two_members(Entry("second.txt", b"s" * 10, BZIP2,
                                               compressed=b"BZh9" + b"\x00" * 40)),
    "lzma-truncated": lambda: two_members(Entry("second.txt", BIG, LZMA,
                                                compressed=compress(LZMA, BIG)[:3000])),
    "lzma-bad-properties": lambda: two_members(Entry("second.txt", b"s", LZMA,
                                                     compressed=b"\x09\x04\x05\x00" + b"\xff" * 12)),
    # other failures: in the central directory, before anything is extracted
    "version-64": lambda: two_members(Entry("second.txt", b"s", version=64)),
    "version-63-unix": lambda: two_members(Entry("second.txt", b"s", version=0x0300 | 63)),
    "bad-utf8-name": lambda: two_members(Entry(b"bad\xc3(.txt", b"s", flags=0x800)),
    "surrogate-utf8-name": lambda: two_members(Entry(b"bad\xed\xa0\x80.txt", b"s", flags=0x800)),
    # symbolic links that stood in the install root before
    "through-link": lambda: build([Entry("out/f.txt", b"inside"), Entry("t", b"new")]),
    # a file member after a member left a plain file where its directory must go
    "file-then-dir": lambda: build([Entry("x", b"plain"), Entry("x/y.txt", b"y")]),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "data", "fixtures")
    os.makedirs(out_dir, exist_ok=True)
    for name in sys.argv[2:] or sorted(FIXTURES):
        with open(os.path.join(out_dir, name + ".zip"), "wb") as f:
            f.write(FIXTURES[name]())


if __name__ == "__main__":
    main()
