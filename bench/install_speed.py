#!/usr/bin/env python3
"""Install speed of the updater against other ZIP extractors, side by side in one run.

For each archive method it times, over several runs each into a fresh directory on the same
file system: a full run of the updater (extract and merge; no game executable, so no pause),
`bsdtar -xf`, `unzip -o -q` and CPython's zipfile.extractall. It prints the median wall time of
each and the updater's ratio to bsdtar.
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


def archive_for(method, data_dir):
    path = os.path.join(data_dir, f"update-{method}.zip")
    if not os.path.exists(path):
        print(f"generating {path} ...", file=sys.stderr)
        subprocess.run([sys.executable, os.path.join(HERE, "make_update.py"), path + ".part",
                        "--method", method], check=True)
        os.rename(path + ".part", path)
    return path


def run_updater(updater, archive, work):
    root = os.path.join(work, "root")
    os.mkdir(root)
    os.mkdir(os.path.join(root, "logs"))
    shutil.copy2(updater, os.path.join(root, "updater"))
    os.link(archive, os.path.join(root, "update.zip"))
    start = time.perf_counter()
    result = subprocess.run([os.path.join(root, "updater")], cwd=root)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit(f"updater failed with status {result.returncode}; see {root}/logs")
    return elapsed


def run_command(command, work):
    target = os.path.join(work, "out")
    os.mkdir(target)
    start = time.perf_counter()
    subprocess.run(command, cwd=target, check=True)
    return time.perf_counter() - start


def competitors(archive):
    return {
        "bsdtar": ["bsdtar", "-xf", archive],
        "unzip": ["unzip", "-o", "-q", archive],
        "cpython": [sys.executable, "-c",
                    "import zipfile,sys; zipfile.ZipFile(sys.argv[1]).extractall('.')", archive],
    }


def measure(label, runs, scratch, action):
    times = []
    for _ in range(runs):
        work = tempfile.mkdtemp(dir=scratch)
        try:
            subprocess.run(["sync"], check=True)
            times.append(action(work))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    median = statistics.median(times)
    print(f"  {label:10s} median {median:6.3f} s  (runs: {' '.join(f'{t:.3f}' for t in times)})")
    return median


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--updater", required=True)
    parser.add_argument("--data-dir", required=True, help="where generated archives are cached")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--methods", nargs="+", default=["deflate", "stored", "bzip2", "lzma"])
    parser.add_argument("--only-updater-and-bsdtar", action="store_true")
    args = parser.parse_args()

    os.makedirs(args.data_dir, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="install-speed-", dir=args.data_dir)
    try:
        for method in args.methods:
            archive = archive_for(method, args.data_dir)
            with zipfile.ZipFile(archive) as z:
                extracted = sum(info.file_size for info in z.infolist())
            print(f"{method}: {os.path.getsize(archive) / 1e6:.0f} MB compressed, "
                  f"{extracted / 1e6:.0f} MB extracted")
            updater = measure("updater", args.runs, scratch,
                              lambda work: run_updater(args.updater, archive, work))
            others = competitors(archive)
            if args.only_updater_and_bsdtar:
                others = {"bsdtar": others["bsdtar"]}
            medians = {name: measure(name, args.runs, scratch, lambda work, c=command: run_command(c, work))
                       for name, command in others.items()}
            print(f"  updater / bsdtar = {updater / medians['bsdtar']:.2f}  (goal: at most 0.65)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
