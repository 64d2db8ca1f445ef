#!/usr/bin/env python3
"""Writes a realistic game update for the interrupted-install and disk-full tests.

python3 realistic_update.py OUTDIR [SCALE] writes OUTDIR/old, the installed game of version 1,
and OUTDIR/update.zip, version 2: a few hundred files in nested folders, some of several
megabytes, stored or compressed with Deflate, bzip2 and LZMA, about 32 MB in all (SCALE, a
fraction, shrinks the large files). Everything is derived from a fixed seed.
"""
import os
import random
import sys
import zipfile

FOLDER = "tarnwick_update_2.0/"
STORED, DEFLATED, BZIP2, LZMA = (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2,
                                 zipfile.ZIP_LZMA)


def text(rng, size):
    words = [b"tarnwick", b"level", b"spawn", b"tile", b"door", b"key", b"boss", b"coin"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" %d\n" % rng.randrange(1000)
    return bytes(out[:size])


def binary(rng, size):
    return rng.randbytes(size)


def semi(rng, size):
    """Half random, half repetitive: like object code."""
    chunk = rng.randbytes(256)
    out = bytearray()
    while len(out) < size:
        out += rng.randbytes(256) if rng.random() < 0.5 else chunk
    return bytes(out[:size])


def update_files(rng, scale):
    mb = lambda n: max(4096, int(n * scale * (1 << 20)))
    files = []  # (name, data, method)
    for i in range(4):
        files.append(("assets/sounds/music/track%d.ogg" % i, binary(rng, mb(3)), STORED))
    for i in range(120):
        files.append(("assets/images/sprite%03d.png" % i,
                      binary(rng, rng.randrange(2000, 30000)), STORED))
    for i in range(60):
        files.append(("assets/sounds/sfx/effect%02d.wav" % i,
                      semi(rng, rng.randrange(5000, 50000)), DEFLATED))
    for i in range(80):
        files.append(("data/levels/level%02d.txt" % i, text(rng, rng.randrange(2000, 20000)),
                      BZIP2 if i % 4 == 0 else DEFLATED))
    for i in range(10):
        files.append(("data/config/setting%d.ini" % i, text(rng, 600), LZMA))
    files.append(("lib/libengine.so", semi(rng, mb(4)), DEFLATED))
    files.append(("lib/libaudio.so", semi(rng, mb(4)), DEFLATED))
    files.append(("lib/libscript.so", semi(rng, mb(1)), LZMA))
    files.append(("game.pak", binary(rng, mb(6)), STORED))
    files.append(("readme.txt", b"Tarnwick 2.0\n", DEFLATED))
    files.append(("version.txt", b"2.0\n", STORED))
    files.append((".settings-defaults", text(rng, 300), DEFLATED))
    return files


def old_files(rng, scale):
    mb = lambda n: max(4096, int(n * scale * (1 << 20)))
    files = []
    for i in range(2):
        files.append(("assets/sounds/music/track%d.ogg" % i, binary(rng, mb(2))))
    for i in range(90):
        files.append(("assets/images/sprite%03d.png" % i, binary(rng, rng.randrange(2000, 20000))))
    files.append(("assets/images/retired.png", binary(rng, 5000)))
    for i in range(50):
        files.append(("data/levels/level%02d.txt" % i, text(rng, rng.randrange(2000, 10000))))
    files.append(("lib/libengine.so", semi(rng, mb(3))))
    files.append(("game.pak", binary(rng, mb(2))))
    files.append(("readme.txt", b"Tarnwick 1.0\n"))
    files.append(("version.txt", b"1.0\n"))
    # The player's own files, which no update touches.
    files.append(("keep-me.cfg", b"fullscreen=1\n"))
    files.append(("saves/slot1.sav", binary(rng, 3000)))
    return files


def main():
    out_dir = sys.argv[1]
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    rng = random.Random(20240517)
    for name, data in old_files(rng, scale):
        path = os.path.join(out_dir, "old", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    with zipfile.ZipFile(os.path.join(out_dir, "update.zip"), "w") as z:
        z.writestr(zipfile.ZipInfo(FOLDER), b"")
        for name, data, method in update_files(rng, scale):
            z.writestr(FOLDER + name, data, compress_type=method)
        z.writestr("patchnotes-2.0.txt", b"What changed in 2.0\n", compress_type=DEFLATED)


if __name__ == "__main__":
    main()
