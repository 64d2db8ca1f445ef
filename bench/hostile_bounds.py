#!/usr/bin/env python3
"""Peak resident memory and wall time of the updater and update-check on archives built to make
them work before the signature fails, and on honest archives that must stay fast.

    hostile_bounds.py --build BUILD_DIR --data-dir DIR [--case NAME...]

Cases (each run under `/usr/bin/time -v`, in a fresh install root beside the archive):
  sparse-claim       a 4 GiB sparse update.zip whose ZIP64 end record calls 4 GiB of zeros the
                     central directory; the updater unsigned, signed (a wrong signature), and
                     update-check
  overlap-1000       1,000 members over one 1 GiB Deflate stream (1.1 MiB), a wrong signature;
                     the updater signed and update-check with the right one
  honest-100000      100,000 stored members of 500 bytes in 100 folders; the updater unsigned
The updater built with the test key (tests/signing/test.pub) is BUILD_DIR/tests/updater_signed;
signatures are made with the minisign program.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = os.path.join(HERE, "..", "tests", "signing")
FOLDER = "tarnwick_update_2/"


def write_sparse_claim(path):
    claim = (4 << 30) + (64 << 10)
    with open(path, "wb") as out:
        out.truncate(claim)
        out.seek(claim)
        out.write(struct.pack("<IQHHIIQQQQ", 0x06064b50, 44, 45, 45, 0, 0, 1, 1, claim, 0))
        out.write(struct.pack("<IIQI", 0x07064b50, 0, claim, 1))
        out.write(struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                              0xFFFFFFFF, 0))


def write_overlap(path, copies=1000):
    stream = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = bytes(1 << 20)
    data = b"".join(stream.compress(chunk) for _ in range(1024)) + stream.flush()
    crc = 0
    for _ in range(1024):
        crc = zlib.crc32(chunk, crc)
    name = (FOLDER + "big.bin").encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(data), 1 << 30,
                        len(name), 0) + name + data
    record = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 0x031E, 20, 0, 8, 0, 0x21, crc,
                         len(data), 1 << 30, len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name
    central = record * copies
    with open(path, "wb") as out:
        out.write(local + central + struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, copies, copies,
                                                len(central), len(local), 0))


def write_honest(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        for i in range(100000):
            archive.writestr(FOLDER + "d%02d/f%06d.txt" % (i % 100, i), (b"%06d " % i) * 71 + b"\n")


def sign(archive, signature, of=None):
    """Signs `of` (the archive itself by default) with the test key into `signature`."""
    subprocess.run(["minisign", "-S", "-s", os.path.join(KEYS, "test.key"), "-m", of or archive,
                    "-x", signature, "-t", "hostile bounds"], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def timed(command, cwd):
    result = subprocess.run(["/usr/bin/time", "-v"] + command, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    elapsed = re.search(r"Elapsed \(wall clock\) time.*: (\S+)", result.stderr).group(1)
    return result.returncode, peak, elapsed, result.stdout


def run_updater(updater, archive, scratch, wrong_signature=False):
    root = tempfile.mkdtemp(dir=scratch)
    try:
        os.mkdir(os.path.join(root, "logs"))
        shutil.copy2(updater, os.path.join(root, "updater"))
        os.link(archive, os.path.join(root, "update.zip"))
        if wrong_signature:
            other = os.path.join(root, "other")
            with open(other, "wb") as out:
                out.write(b"another archive")
            sign(other, os.path.join(root, "update.zip.minisig"), other)
        status, peak, elapsed, _ = timed([os.path.join(root, "updater")], root)
        errors = os.path.join(root, "logs", "error.log")
        last = open(errors, encoding="utf-8").read().strip().splitlines()[-1:] \
            if os.path.exists(errors) else []
        pending = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(root)
                      for f in files if f.endswith(".part"))
        return status, peak, elapsed, last, pending
    finally:
        shutil.rmtree(root, ignore_errors=True)


def run_check(check, archive, scratch, key=None):
    root = tempfile.mkdtemp(dir=scratch)
    try:
        command = [check] + (["--public-key", key] if key else []) + [archive, root]
        status, peak, elapsed, out = timed(command, root)
        return status, peak, elapsed, out.strip().splitlines()[-1:]
    finally:
        shutil.rmtree(root, ignore_errors=True)


def report(label, status, peak, elapsed, detail):
    print(f"{label}: status {status}, peak RSS {peak / 1024:.1f} MiB, wall {elapsed}; {detail}",
          flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--case", nargs="+", default=["sparse-claim", "overlap-1000",
                                                       "honest-100000"])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    updater = os.path.join(build, "src", "updater", "updater")
    signed = os.path.join(build, "tests", "updater_signed")
    check = os.path.join(build, "src", "check", "update-check")
    key = open(os.path.join(KEYS, "test.pub"), encoding="utf-8").read().split()[-1]
    data = os.path.abspath(args.data_dir)
    os.makedirs(data, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="hostile-bounds-", dir=data)
    try:
        if "sparse-claim" in args.case:
            archive = os.path.join(scratch, "sparse.zip")
            write_sparse_claim(archive)
            for label, program, wrong in (("updater", updater, False),
                                          ("updater, wrong signature", signed, True)):
                status, peak, elapsed, last, _ = run_updater(program, archive, scratch, wrong)
                report("sparse-claim " + label, status, peak, elapsed, last)
            report("sparse-claim update-check", *run_check(check, archive, scratch))
        if "overlap-1000" in args.case:
            archive = os.path.join(data, "overlap-1000.zip")
            if not os.path.exists(archive):
                write_overlap(archive)
            status, peak, elapsed, last, pending = run_updater(signed, archive, scratch, True)
            report("overlap-1000 updater, wrong signature", status, peak, elapsed,
                   f"{last}, pending files left {pending} bytes")
            signature = archive + ".minisig"
            if not os.path.exists(signature):
                sign(archive, signature)
            report("overlap-1000 update-check, right signature",
                   *run_check(check, archive, scratch, key))
        if "honest-100000" in args.case:
            archive = os.path.join(data, "honest-100000.zip")
            if not os.path.exists(archive):
                write_honest(archive)
            status, peak, elapsed, last, _ = run_updater(updater, archive, scratch)
            report("honest-100000 updater", status, peak, elapsed, last)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
