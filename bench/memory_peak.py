#!/usr/bin/env python3
"""Peak resident memory of the updater installing an update whose one member is 2 GiB.

Two archives, one with the member stored and one with it Deflate-compressed, are written once
(streaming, so the generator holds one chunk at a time) and cached in the data directory. Each
is installed by a full run of the updater under `/usr/bin/time -v`, and the "Maximum resident
set size" is reported against the goal of 8 MiB. The member is half incompressible chunks and
half repetitive text, so the Deflate archive holds both stored and compressed blocks.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

MEMBER_SIZE = 2 << 30
CHUNK = 1 << 20
GOAL_MIB = 8
MEMBER_NAME = "tarnwick_update_big/assets/world.pak"
METHODS = {"stored": zipfile.ZIP_STORED, "deflate": zipfile.ZIP_DEFLATED}


def text_block(rng):
    words = b"tile sprite level enemy coin door torch wall water spawn score timer".split()
    lines = []
    size = 0
    while size < CHUNK:
        line = b'{"%s": %d, "%s": "%s"},\n' % (rng.choice(words), rng.randrange(100000),
                                               rng.choice(words), rng.choice(words))
        lines.append(line)
        size += len(line)
    return bytearray(b"".join(lines)[:CHUNK])


def write_archive(path, method):
    rng = random.Random(2026)
    text = text_block(rng)
    print(f"generating {path} (2 GiB member, {method}) ...", file=sys.stderr, flush=True)
    with zipfile.ZipFile(path, "w", METHODS[method], compresslevel=1) as archive:
        with archive.open(MEMBER_NAME, "w", force_zip64=True) as member:
            for index in range(MEMBER_SIZE // CHUNK):
                if index % 2 == 0:
                    member.write(rng.randbytes(CHUNK))
                else:
                    for _ in range(16):
                        text[rng.randrange(CHUNK)] = rng.randrange(32, 127)
                    member.write(text)


def archive_for(method, data_dir):
    path = os.path.join(data_dir, f"big-member-{method}.zip")
    if not os.path.exists(path):
        write_archive(path + ".part", method)
        os.rename(path + ".part", path)
    return path


def peak_rss_kib(updater, archive, scratch):
    root = tempfile.mkdtemp(dir=scratch)
    try:
        os.mkdir(os.path.join(root, "logs"))
        shutil.copy2(updater, os.path.join(root, "updater"))
        os.link(archive, os.path.join(root, "update.zip"))
        result = subprocess.run(["/usr/bin/time", "-v", os.path.join(root, "updater")], cwd=root,
                                stderr=subprocess.PIPE, text=True)
        installed = os.path.join(root, "assets", "world.pak")
        if result.returncode != 0 or os.path.getsize(installed) != MEMBER_SIZE:
            raise SystemExit(f"the updater failed (status {result.returncode}):\n{result.stderr}")
        peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr)
        elapsed = re.search(r"Elapsed \(wall clock\) time.*: (\S+)", result.stderr)
        return int(peak.group(1)), elapsed.group(1)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--updater", required=True, help="the updater program")
    parser.add_argument("--data-dir", required=True, help="where generated archives are cached")
    parser.add_argument("--methods", nargs="+", default=list(METHODS))
    args = parser.parse_args()
    updater = os.path.abspath(args.updater)
    data_dir = os.path.abspath(args.data_dir)
    os.makedirs(data_dir, exist_ok=True)

    scratch = tempfile.mkdtemp(prefix="memory-peak-", dir=data_dir)
    try:
        for method in args.methods:
            archive = archive_for(method, data_dir)
            kib, elapsed = peak_rss_kib(updater, archive, scratch)
            print(f"{method}: one 2 GiB member, {os.path.getsize(archive) / 2**20:.0f} MiB archive:"
                  f" updater peak RSS {kib / 1024:.1f} MiB (goal: at most {GOAL_MIB} MiB),"
                  f" wall {elapsed}", flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
