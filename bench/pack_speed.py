#!/usr/bin/env python3
"""Making an update archive: update-pack against `zip -r -6` and 7-Zip, side by side in one run,
each pinned to two processors (taskset -c 0,1), on the Deflate bench's tree (the 6,160 files of
make_update.py's default archive, extracted, with a game executable `tarnwick` added).

    pack_speed.py --pack build/release/src/pack/update-pack [--runs 3] [--data-dir DIR]

Goal: update-pack at most 0.25 x the time of `zip -r -6`, at no more than its size. Times are
medians of the runs, each from a warm page cache (a first untimed read of the tree). update-pack's
time includes its proof (update-check's run over the archive it wrote).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
GOAL_TIME = 0.25
PIN = ["taskset", "-c", "0,1"]


def bench_tree(data_dir):
    """The Deflate bench's tree, extracted once into data_dir."""
    tree = os.path.join(data_dir, "pack-tree")
    if os.path.exists(os.path.join(tree, ".complete")):
        return tree
    archive = os.path.join(data_dir, "update-deflate.zip")
    if not os.path.exists(archive):
        print(f"generating {archive} ...", file=sys.stderr, flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, "make_update.py"), archive + ".part"],
                       check=True)
        os.rename(archive + ".part", archive)
    shutil.rmtree(tree, ignore_errors=True)
    with zipfile.ZipFile(archive) as opened:
        opened.extractall(tree + ".part")
    build = os.path.join(tree + ".part", "tarnwick_update_bench")
    with open(os.path.join(build, "tarnwick"), "w") as game:
        game.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(build, "tarnwick"), 0o755)
    os.rename(tree + ".part", tree)
    open(os.path.join(tree, ".complete"), "w").close()
    return tree


def warm(tree):
    for path, _, files in os.walk(tree):
        for name in files:
            with open(os.path.join(path, name), "rb") as data:
                while data.read(1 << 20):
                    pass


def timed(command, cwd, output):
    if os.path.exists(output):
        os.remove(output)
    start = time.monotonic()
    subprocess.run(PIN + command, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - start, os.path.getsize(output)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--pack", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--data-dir", default="build/bench-data")
    args = parser.parse_args()
    args.data_dir = os.path.abspath(args.data_dir)
    os.makedirs(args.data_dir, exist_ok=True)
    tree = bench_tree(args.data_dir)
    build = os.path.join(tree, "tarnwick_update_bench")
    pack = os.path.abspath(args.pack)
    seven = shutil.which("7zz") or shutil.which("7z")
    with tempfile.TemporaryDirectory(dir=args.data_dir) as scratch:
        out = os.path.join(scratch, "out.zip")
        contenders = {
            "update-pack": ([pack, build, "-o", out, "--jobs", "2"], scratch),
            "zip -r -6": (["zip", "-q", "-r", "-6", out, "."], build),
            "7z a -tzip -mx=5 -mmt=2": ([seven, "a", "-tzip", "-mx=5", "-mmt=2", out, "."], build),
        }
        warm(build)
        results = {name: [] for name in contenders}
        for _ in range(args.runs):
            for name, (command, cwd) in contenders.items():
                results[name].append(timed(command, cwd, out))
    print(f"load: {os.getloadavg()}")
    print(f"{'tool':<26} {'median s':>9} {'size MB':>9}")
    figures = {}
    for name, runs in results.items():
        seconds = statistics.median(run[0] for run in runs)
        size = runs[0][1]
        figures[name] = (seconds, size)
        print(f"{name:<26} {seconds:9.2f} {size / 1e6:9.1f}")
    pack_time, pack_size = figures["update-pack"]
    zip_time, zip_size = figures["zip -r -6"]
    ratio = pack_time / zip_time
    print(f"update-pack / zip -r -6: time {ratio:.3f} (goal <= {GOAL_TIME}: "
          f"{'met' if ratio <= GOAL_TIME else 'MISSED'}), size {pack_size / zip_size:.4f} "
          f"(goal <= 1: {'met' if pack_size <= zip_size else 'MISSED'})")


if __name__ == "__main__":
    main()
