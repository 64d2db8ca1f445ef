#!/usr/bin/env python3
"""The reference reader of the differential ZIP test: CPython's zipfile.

python3 zipfile_extract.py OUTDIR ARCHIVE... extracts each ARCHIVE into OUTDIR/<its file name>
and prints one line per archive: its file name, a tab and the outcome class, "clean",
"damaged" (zipfile.BadZipFile) or "other" (any other failure).

Members are extracted in central-directory order with the installer's target rules for POSIX
(parts split at "/", empty, "." and ".." parts dropped). A file member is opened first (local
header, flags, method), then its directories are made, then its data is read whole (which
checks the CRC-32) and only then written, because the installer replaces a file only after its
data checked out; zipfile's own extract() would leave a partial file behind.
"""
import os
import sys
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


def main():
    out_dir = sys.argv[1]
    for path in sys.argv[2:]:
        name = os.path.basename(path)
        print(f"{name}\t{extract(path, os.path.join(out_dir, name))}", flush=True)


if __name__ == "__main__":
    main()
