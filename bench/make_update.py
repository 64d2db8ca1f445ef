#!/usr/bin/env python3
"""Writes a realistic, reproducible game update archive for the benchmarks.

The archive holds one top-level folder tarnwick_update_bench/ with, by default:
  - about 160 large assets of 0.5 to 4 MB, half incompressible (like compressed textures and
    audio), half repetitive (like uncompressed level data);
  - about 6,000 small compressible data files (JSON-like text) in nested folders;
  - optionally the game executable `tarnwick`.
About 440 MB extracted; with Deflate about 220 MB compressed. With --shape small-files it holds
instead 100,000 text files of 450 to 550 bytes in 100 folders, as an update of scripts,
configuration and localisation is. The same seed gives the same bytes.
"""
import argparse
import random
import zipfile

METHODS = {
    "deflate": zipfile.ZIP_DEFLATED,
    "bzip2": zipfile.ZIP_BZIP2,
    "lzma": zipfile.ZIP_LZMA,
    "stored": zipfile.ZIP_STORED,
}
WORDS = ("tile sprite level enemy boss coin door key chest torch wall floor water lava "
         "spawn trigger sound music speed health damage score bonus timer").split()


def incompressible(rng, size):
    return rng.randbytes(size)


def repetitive(rng, size):
    block = bytearray(rng.randbytes(4096))
    out = bytearray()
    while len(out) < size:
        # Mostly the same block, with a few bytes changed each time.
        for _ in range(8):
            block[rng.randrange(len(block))] = rng.randrange(256)
        out += block
    return bytes(out[:size])


def small_text(rng, size):
    lines = []
    length = 0
    while length < size:
        line = '{"%s": %d, "%s": "%s"},\n' % (rng.choice(WORDS), rng.randrange(100000),
                                              rng.choice(WORDS), rng.choice(WORDS))
        lines.append(line)
        length += len(line)
    return "".join(lines)[:size].encode()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("output")
    parser.add_argument("--method", choices=sorted(METHODS), default="deflate")
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--large", type=int, default=160, help="number of large assets")
    parser.add_argument("--small", type=int, default=6000, help="number of small data files")
    parser.add_argument("--with-game", action="store_true", help="include the game executable")
    parser.add_argument("--shape", choices=("assets", "small-files"), default="assets")
    parser.add_argument("--files", type=int, default=100_000,
                        help="number of files of the small-files shape")
    parser.add_argument("--file-size", type=int,
                        help="the size of every file of the small-files shape (else 450 to 550)")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    root = "tarnwick_update_bench/"
    with zipfile.ZipFile(args.output, "w", METHODS[args.method], allowZip64=True) as archive:
        if args.with_game:
            archive.writestr(root + "tarnwick", b"#!/bin/sh\nexit 0\n")
        if args.shape == "small-files":
            for index in range(args.files):
                folder = f"scripts/group_{index % 100:02d}"
                size = args.file_size or rng.randrange(450, 551)
                archive.writestr(f"{root}{folder}/file_{index:06d}.txt", small_text(rng, size))
            return
        for index in range(args.large):
            size = rng.randrange(512 * 1024, 4 * 1024 * 1024)
            data = incompressible(rng, size) if index % 2 == 0 else repetitive(rng, size)
            archive.writestr(f"{root}assets/large/asset_{index:04d}.bin", data)
        for index in range(args.small):
            folder = f"data/zone_{index % 12:02d}/area_{(index // 12) % 25:02d}"
            size = rng.randrange(2 * 1024, 25 * 1024)
            archive.writestr(f"{root}{folder}/item_{index:05d}.json", small_text(rng, size))


if __name__ == "__main__":
    main()
