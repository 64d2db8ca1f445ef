#!/usr/bin/env python3
"""Writes the hostile and damaged update archives of the reliability tests.

python3 hostile_archives.py OUTDIR SANDBOX [NAME...] writes into OUTDIR (with NAMEs, only
NAME.zip for each of them):

- base.zip: a small, well-formed update of three members under the update folder, one each
  compressed with Deflate, bzip2 and LZMA, and base.layout, one line per byte range of it:
  "header START END" for local headers, the central directory and the end record, and
  "data START END" for member data. The tests cut and corrupt this archive.
- NAME.zip for each hostile archive below. SANDBOX is the directory that holds the install
  root; absolute member names point into it, so that a name that escaped would be seen there.
"""
import io
import struct
import sys
import zipfile
import zlib

FOLDER = "tarnwick_update_7/"
README = (FOLDER + "readme.txt", b"the update's own file\n")


def text_payload(seed, lines):
    return b"".join(b"%d: line %d of member %d, some words to compress\n" % (seed, i, seed)
                    for i in range(lines))


def base_archive():
    members = [
        (FOLDER + "deflate.txt", text_payload(1, 12), zipfile.ZIP_DEFLATED),
        (FOLDER + "bzip2.txt", text_payload(2, 12), zipfile.ZIP_BZIP2),
        (FOLDER + "data/lzma.txt", text_payload(3, 12), zipfile.ZIP_LZMA),
    ]
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data, method in members:
            z.writestr(name, data, compress_type=method)
    return out.getvalue()


def layout(data):
    """The byte ranges of `data`, a ZIP archive without comment or ZIP64 records."""
    ranges = []
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            start = info.header_offset
            name_length, extra_length = struct.unpack_from("<HH", data, start + 26)
            data_start = start + 30 + name_length + extra_length
            ranges.append(("header", start, data_start))
            ranges.append(("data", data_start, data_start + info.compress_size))
        end = len(data) - 22
        cd_size, cd_offset = struct.unpack_from("<II", data, end + 12)
        ranges.append(("header", cd_offset, len(data)))
    return "".join("%s %d %d\n" % r for r in ranges)


def zip_of(members):
    """members: (name, data[, method[, ZipInfo tweak]]) in order."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for member in members:
            name, data = member[0], member[1]
            method = member[2] if len(member) > 2 else zipfile.ZIP_DEFLATED
            info = zipfile.ZipInfo(name) if isinstance(name, str) else name
            info.compress_type = method
            if len(member) > 3:
                member[3](info)
            z.writestr(info, data)
    return out.getvalue()


def patch_central(data, index, field, value, fmt):
    """Sets a field of the index-th central-directory record."""
    at = -1
    for _ in range(index + 1):
        at = data.index(b"PK\x01\x02", at + 1)
    at += field
    return data[:at] + struct.pack(fmt, value) + data[at + struct.calcsize(fmt):]


def patch_local(data, index, field, value, fmt):
    at = -1
    for _ in range(index + 1):
        at = data.index(b"PK\x03\x04", at + 1)
    at += field
    return data[:at] + struct.pack(fmt, value) + data[at + struct.calcsize(fmt):]


def raw_name_archive(raw_names):
    """Members whose stored names are the given bytes, exactly (NUL and all)."""
    placeholder = [b"N%04d" % i + b"x" * (len(raw) - 5) if len(raw) >= 5 else None
                   for i, raw in enumerate(raw_names)]
    assert all(placeholder)
    data = zip_of([README] + [(p.decode(), b"payload %d\n" % i)
                              for i, p in enumerate(placeholder)])
    for p, raw in zip(placeholder, raw_names):
        data = data.replace(p, raw)
    return data


def symlink(name, target):
    def tweak(info):
        info.create_system = 3
        info.external_attr = 0o120777 << 16
    return (name, target, zipfile.ZIP_STORED, tweak)


def lzma_with_huge_dictionary():
    data = zip_of([README, (FOLDER + "l.txt", b"tiny", zipfile.ZIP_LZMA)])
    # The LZMA properties follow the 4-byte header: lc/lp/pb, then the dictionary size.
    at = data.index(b"PK\x03\x04", 1) + 30 + len(FOLDER + "l.txt") + 4 + 1
    data = data[:at] + struct.pack("<I", 0xFFFFFFFF) + data[at + 4:]
    return patch_central(data, 1, 24, 0xFFFFFFFE, "<I")


def zip64_huge_size():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
        z.writestr(*README)
        with z.open(FOLDER + "huge.bin", "w", force_zip64=True) as f:
            f.write(b"small data")
    # zipfile puts the sizes in the local ZIP64 field only; the rewritten central record
    # claims 2^62 bytes through a ZIP64 field of its own.
    return zip64_claim(out.getvalue())


def zip64_claim(data):
    """Rewrites the archive so that member 1 claims 2^62 bytes through central ZIP64 extra."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        infos = z.infolist()
        blobs = [data[i.header_offset:i.header_offset + 30 +
                      struct.unpack_from("<H", data, i.header_offset + 26)[0] +
                      struct.unpack_from("<H", data, i.header_offset + 28)[0] + i.compress_size]
                 for i in infos]
    out = bytearray()
    offsets = []
    for blob in blobs:
        offsets.append(len(out))
        out += blob
    cd_start = len(out)
    for index, (info, offset) in enumerate(zip(infos, offsets)):
        name = info.filename.encode()
        size = info.file_size
        extra = b""
        if index == 1:
            size = 0xFFFFFFFF
            extra = struct.pack("<HHQ", 1, 8, 1 << 62)
        out += b"PK\x01\x02" + struct.pack(
            "<HHHHHHIIIHHHHHII", 0x031E, 45, 0, info.compress_type, 0, 0x21, info.CRC,
            info.compress_size, size, len(name), len(extra), 0, 0, 0, 0o100644 << 16, offset)
        out += name + extra
    cd_size = len(out) - cd_start
    out += b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(infos), len(infos), cd_size,
                                       cd_start, 0)
    return bytes(out)


def deflate_bomb():
    """Data that inflates to 64 MiB while the directory claims 16 bytes."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    raw = c.compress(bytes(64 << 20)) + c.flush()
    data = zip_of([README, (FOLDER + "bomb.bin", b"0123456789abcdef")])
    old = zlib.compressobj(6, zlib.DEFLATED, -15)
    old_raw = old.compress(b"0123456789abcdef") + old.flush()
    at = data.index(old_raw)
    data = data[:at] + raw + data[at + len(old_raw):]
    # Sizes and offsets after the member moved: rebuild through zip64_claim's layout helper.
    return rebuild(data, {1: {"compress_size": len(raw)}})


def rebuild(data, changes):
    """Re-lays out an archive whose member data was replaced in place, fixing the compressed
    size, the local headers' size fields and the offsets."""
    infos = []
    pos = 0
    blobs = []
    while data[pos:pos + 4] == b"PK\x03\x04":
        name_length, extra_length = struct.unpack_from("<HH", data, pos + 26)
        name = data[pos + 30:pos + 30 + name_length]
        index = len(blobs)
        size = changes.get(index, {}).get("compress_size")
        if size is None:
            size = struct.unpack_from("<I", data, pos + 18)[0]
        header = bytearray(data[pos:pos + 30 + name_length + extra_length])
        struct.pack_into("<I", header, 18, size)
        blobs.append(bytes(header) + data[pos + 30 + name_length + extra_length:
                                          pos + 30 + name_length + extra_length + size])
        infos.append((name, bytes(header)))
        pos += 30 + name_length + extra_length + size
    out = bytearray()
    offsets = []
    for blob in blobs:
        offsets.append(len(out))
        out += blob
    cd_start = len(out)
    for (name, header), offset in zip(infos, offsets):
        version, flags, method, time, date, crc, csize, usize = struct.unpack_from(
            "<HHHHHIII", header, 4)
        out += b"PK\x01\x02" + struct.pack(
            "<HHHHHHIIIHHHHHII", 0x031E, version, flags, method, time, date, crc, csize, usize,
            len(name), 0, 0, 0, 0, 0o100644 << 16, offset)
        out += name
    cd_size = len(out) - cd_start
    out += b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(blobs), len(blobs), cd_size,
                                       cd_start, 0)
    return bytes(out)


def with_directory(body, records):
    """`body` (local headers and data) followed by a central directory of `records`, each
    (name, offset of its local header, CRC-32, compressed size, uncompressed size, method)."""
    central = b""
    for name, offset, crc, csize, usize, method in records:
        name = name.encode()
        central += b"PK\x01\x02" + struct.pack(
            "<HHHHHHIIIHHHHHII", 0x031E, 20, 0, method, 0, 0x21, crc, csize, usize, len(name),
            0, 0, 0, 0, 0o100644 << 16, offset) + name
    return body + central + b"PK\x05\x06" + struct.pack(
        "<HHHHIIH", 0, 0, len(records), len(records), len(central), len(body), 0)


def same_offset(copies):
    """Many members of one name over one local header and its 1 MiB Deflate stream: each
    member decodes the same stream again."""
    data = zip_of([README, (FOLDER + "bomb.bin", bytes(1 << 20))])
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        infos = z.infolist()
        body = data[:z.start_dir]
    records = [(i.filename, i.header_offset, i.CRC, i.compress_size, i.file_size, i.compress_type)
               for i in infos]
    return with_directory(body, records + [records[1]] * (copies - 1))


def quoted_overlap():
    """A stored member whose data quotes the next member's local header and data whole."""
    inner_archive = zip_of([(FOLDER + "b.txt", text_payload(4, 40))])
    with zipfile.ZipFile(io.BytesIO(inner_archive)) as z:
        inner_info = z.infolist()[0]
        inner = inner_archive[:z.start_dir]
    readme = zip_of([README])
    with zipfile.ZipFile(io.BytesIO(readme)) as z:
        readme_info = z.infolist()[0]
        readme_entry = readme[:z.start_dir]
    name_a = (FOLDER + "a.bin").encode()
    crc_a = zlib.crc32(inner)
    entry_a = b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0, 0x21, crc_a, len(inner),
                                           len(inner), len(name_a), 0) + name_a + inner
    offset_a = len(readme_entry)
    return with_directory(readme_entry + entry_a, [
        (README[0], 0, readme_info.CRC, readme_info.compress_size, readme_info.file_size,
         readme_info.compress_type),
        (FOLDER + "a.bin", offset_a, crc_a, len(inner), len(inner), zipfile.ZIP_STORED),
        (inner_info.filename, offset_a + 30 + len(name_a), inner_info.CRC,
         inner_info.compress_size, inner_info.file_size, inner_info.compress_type)])


def many_members(count):
    members = [(FOLDER + "dir%02d/file%05d.txt" % (i % 50, i), b"member %d\n" % i,
                zipfile.ZIP_STORED) for i in range(count)]
    return zip_of(members)


def hostile(sandbox):
    """Name -> a function writing the archive, so that a few can be written alone."""
    sandbox = sandbox.rstrip("/")
    plain = lambda name: zip_of([README, (name, b"escaped?\n")])
    return {
        # traversal: every one of these must land inside the install root
        "dotdot": lambda: plain("../escaped.txt"),
        "dotdot-deep": lambda: plain("../" * 40 + sandbox.lstrip("/") + "/escaped-deep.txt"),
        "dotdot-inside-folder": lambda: plain(FOLDER + "../../escaped.txt"),
        "absolute-into-sandbox": lambda: plain(sandbox + "/escaped-absolute.txt"),
        "drive-letter": lambda: plain("C:/escaped-drive.txt"),
        "drive-letter-backslash": lambda: plain("C:\\escaped-drive.txt"),
        "backslash-dotdot": lambda: plain("..\\..\\escaped-backslash.txt"),
        "backslash-in-folder": lambda: plain(FOLDER + "sub\\..\\..\\escaped.txt"),
        "unc": lambda: plain("//server/share/escaped-unc.txt"),
        "dots-only": lambda: plain("..."),
        "nul-then-dotdot": lambda: raw_name_archive([b"safe.txt\x00/../../escaped-nul.txt"]),
        "nul-first": lambda: raw_name_archive([b"\x00../../escaped-nul-first.txt"]),
        "dotdot-directory-member": lambda: zip_of([README, ("../escaped-dir/", b""),
                                                   ("../escaped-dir/f.txt", b"x")]),
        "long-name-part": lambda: plain(FOLDER + "n" * 300 + ".txt"),
        # symbolic links stored in the archive become regular files
        "symlink-outward": lambda: zip_of([README,
                                           symlink(FOLDER + "link", sandbox + "/outside")]),
        "symlink-then-through": lambda: zip_of([
            README, symlink(FOLDER + "link", sandbox + "/outside"),
            (FOLDER + "link/escaped-through-link.txt", b"x")]),
        "symlink-dotdot": lambda: zip_of([README, symlink(FOLDER + "up", "../../.."),
                                          (FOLDER + "up/escaped.txt", b"x")]),
        # entries that stood in the install root before: links leading out of it
        "through-existing-link": lambda: zip_of([README, ("escape/escaped.txt", b"x")]),
        "over-existing-link": lambda: zip_of([README, ("escape.txt", b"new\n")]),
        "into-linked-folder": lambda: zip_of([README]),
        # sizes that promise far more than the data holds, or far less
        "size-far-larger": lambda: patch_central(
            zip_of([README, (FOLDER + "big.txt", b"x" * 100)]), 1, 24, 0xFFFFFFF0, "<I"),
        "compressed-size-far-larger": lambda: patch_central(
            zip_of([README, (FOLDER + "big.txt", b"x" * 100)]), 1, 20, 0x7FFFFFF0, "<I"),
        "stored-size-far-larger": lambda: patch_central(patch_central(
            zip_of([README, (FOLDER + "big.txt", b"x" * 100, zipfile.ZIP_STORED)]),
            1, 24, 0xFFFFFFF0, "<I"), 1, 20, 0xFFFFFFF0, "<I"),
        "zip64-size-2-62": zip64_huge_size,
        "lzma-huge-dictionary": lzma_with_huge_dictionary,
        "lzma-size-smaller": lambda: patch_central(
            zip_of([README, (FOLDER + "l.txt", b"y" * 100, zipfile.ZIP_LZMA)]), 1, 24, 10, "<I"),
        "deflate-bomb": deflate_bomb,
        # members whose data overlap: one stream decoded again and again
        "overlap-same-offset": lambda: same_offset(100),
        "overlap-quoted": quoted_overlap,
        # duplicate names
        "duplicate-files": lambda: zip_of([README, (FOLDER + "dup.txt", b"first\n"),
                                           (FOLDER + "dup.txt", b"second\n", zipfile.ZIP_BZIP2)]),
        "duplicate-file-then-directory": lambda: zip_of([README, (FOLDER + "x", b"file\n"),
                                                         (FOLDER + "x/", b"")]),
        "duplicate-directory-then-file": lambda: zip_of([README, (FOLDER + "x/", b""),
                                                         (FOLDER + "x", b"file\n")]),
        "duplicate-folder-case": lambda: zip_of([README, ("TARNWICK_UPDATE_7/a.txt", b"a"),
                                                 ("tarnwick_update_7/A.TXT", b"b")]),
        # many members
        "thousands": lambda: many_members(5000),
    }


def main():
    out_dir, sandbox, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    archives = hostile(sandbox)
    if not names:
        base = base_archive()
        with open(out_dir + "/base.zip", "wb") as f:
            f.write(base)
        with open(out_dir + "/base.layout", "w") as f:
            f.write(layout(base))
    for name in names or archives:
        with open("%s/%s.zip" % (out_dir, name), "wb") as f:
            f.write(archives[name]())


if __name__ == "__main__":
    main()
