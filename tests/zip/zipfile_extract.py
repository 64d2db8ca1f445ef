#!/usr/bin/env python3
"""The reference reader of the differential ZIP test: CPython's zipfile.

python3 zipfile_extract.py OUTDIR ARCHIVE... extracts each ARCHIVE into OUTDIR/<its file name>
and prints one line per archive: its file name, a tab and the outcome class, "clean",
"damaged" (zipfile.BadZipFile) or "other" (any other failure).

python3 zipfile_extract.py --record ARCHIVE... prints the file name, the class and, after a
second tab, the digest of the extracted tree (tree_digest below, computed alike by
tree_digest() in zip_test_support.hpp). Windows test programs cannot start Python, so the
corpus test compares there with this record, made on Linux:

  python3 tests/zip/zipfile_extract.py --record tests/zip/data/corpus/zip/*.zip \
    > tests/zip/data/corpus/zipfile_outcomes.txt

Members are extracted in central-directory order with the installer's target rules for POSIX
(parts split at "/", empty, "." and ".." parts dropped). A file member is opened first (local
header, flags, method), then its directories are made, then its data is read whole (which
checks the CRC-32) and only then written, because the installer replaces a file only after its
data checked out; zipfile's own extract() would leave a partial file behind.
"""
import os
import sys
import tempfile
import zipfile


def target_of(name, dest):
    parts = [p for p in name.split("/") if p not in ("", ".", "..")]
    return os.path.join(dest, *parts)


def extract_member(archive, info, dest):
    target = target_of(info.filename, dest)
    if info.is_dir():
        if not os.path.isdir(target):
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.mkdir(target)
        return
    with archive.open(info) as member:
        parent = os.path.dirname(target)
        if not os.path.isdir(parent):
            os.makedirs(parent)
        data = member.read()
    with open(target, "wb") as out:
        out.write(data)


def extract(path, dest):
    os.makedirs(dest, exist_ok=True)
    try:
        with zipfile.ZipFile(path) as archive:
            for info in archive.infolist():
                extract_member(archive, info, dest)
    except zipfile.BadZipFile:
        return "damaged"
    except Exception:  # the reference classes every other failure alike
        return "other"
    return "clean"


def tree_digest(root):
    """64-bit FNV-1a over the entries of the tree sorted by relative path (UTF-8 bytes, "/"
    between parts), each entry as "<length>:<path><length>:<value>", the value as the tests'
    tree snapshots (tests/support/tree.hpp) have it: "dir", "link:" and the link's target,
    "file:" and the file's content, or "special"."""
    entries = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            relative = os.fsencode(os.path.relpath(path, root)).replace(os.sep.encode(), b"/")
            if os.path.islink(path):
                entries[relative] = b"link:" + os.fsencode(os.readlink(path))
            elif os.path.isdir(path):
                entries[relative] = b"dir"
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    entries[relative] = b"file:" + f.read()
            else:
                entries[relative] = b"special"
    digest = 0xCBF29CE484222325
    for relative in sorted(entries):
        value = entries[relative]
        for byte in b"%d:%s%d:%s" % (len(relative), relative, len(value), value):
            digest = ((digest ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return f"{digest:016x}"


def main():
    if sys.argv[1] == "--record":
        with tempfile.TemporaryDirectory() as out_dir:
            for path in sorted(sys.argv[2:], key=os.path.basename):
                name = os.path.basename(path)
                dest = os.path.join(out_dir, name)
                outcome = extract(path, dest)
                print(f"{name}\t{outcome}\t{tree_digest(dest)}", flush=True)
        return
    out_dir = sys.argv[1]
    for path in sys.argv[2:]:
        name = os.path.basename(path)
        print(f"{name}\t{extract(path, os.path.join(out_dir, name))}", flush=True)


if __name__ == "__main__":
    main()
