#!/usr/bin/env python3
"""Install speed of the updater against other ZIP extractors and against its own floors.

For each archive method it times, round after round so that a change in the machine's load
falls on every contender alike, each run into a fresh directory on the same file system:
  - updater:  a full run of the shipped updater (extract and merge; no game executable, so no
              pause), decoding with its default worker threads, one per processor, and durable:
              all it wrote is on stable storage when it ends (its default flush, see below);
  - updater-1: the same with one worker thread, for the scaling;
  - updater-each: durable by a flush of each file instead of the default, flushes of the file
              system while the extraction runs and one at its end; on Windows, the only way;
  - updater-nf: unflushed, the speed without durability;
  - bsdtar, unzip, cpython:  `bsdtar -xf`, `unzip -o -q` and CPython's zipfile.extractall;
  - bsdtar+sync: `bsdtar -xf` followed by `sync`, timed together: as durable as the updater;
  - decode:   `zip_floor --decode-only`, reading and decoding every member and checking its
              CRC-32 with the updater's reader on one thread, writing nothing;
  - write:    `zip_floor --write-only`, writing the same files and bytes from a buffer;
  - updater-signed, updater-signed-nf: with --signed-updater (a tunable updater built with a
              key, such as the tests' updater_signed), the same archive signed with that key's
              secret key (--signing-key, by the minisign program), durable and unflushed: the
              updater then hashes the archive beside the decoding;
  - hash:     `zip_floor --hash-only`, the signature's hash of the archive alone, on one thread.
  - write-N:  `zip_floor --write-only` with the files opened, written and closed on N threads, N
              the processors used (the physical floor beside the workers' figures).
On the small-files archives (100,000 text files of 480 bytes in 100 folders, and 1,000 files of
about 500 bytes; Deflate) also:
  - updater-1-nf: one worker, unflushed;
  - update-check: its dry run of the 100,000 files against an empty install root (with --check).
It prints the median wall time of each and each ratio beside its goal, with "met" or "MISSED",
and at the end the goals' table for the processors used: the column of 2 cores up to 7
processors, of 8 cores from 8 on (--cpus 0,1 runs everything pinned to processors 0 and 1, as the
updater started on such a machine, or pinned, sees them). The goals: the durable updater to
bsdtar+sync (Deflate at most 0.34 on 2 cores, 0.18 on 8; the small files 0.45 and 0.25); the
unflushed updater to bsdtar (Deflate 0.32 and 0.12; the small files 0.50 and 0.20; bzip2 0.35, LZMA
0.55; stored within 0.05 of Deflate's figures of the same run, else 0.45); each file flushed to
the default; the wall time that signing adds, against the hash's own time on one thread (durable
at most 0.40 on 2 cores, 0.20 on 8; unflushed 0.60); the default workers to one worker, flushed
and not, on every archive (at most 1.00: the default never slower); update-check's time (at most
1 s); and the unflushed updater to the one-thread bound 1.3 x decode + write (at most 1.00).
--contenders times only some of them.

The shipped updater reads no environment: the runs that set the worker count or the flush
(updater-1, updater-each, updater-nf, updater-1-nf) run --tunable-updater, the same program
built to read them from TARNWICK_INSTALL_WORKERS and TARNWICK_INSTALL_FLUSH (updater_tunable);
"updater" is the shipped program.

Each timed run starts right after `sync`, with the archive read through once (so it is in the
page cache for every contender, also where the system evicts cold pages early), and right after
the same files have been written and deleted once more. In a virtual machine that pages out
cold memory and hands free memory back to its host, writing 460 MB into memory that had lain
free for a few seconds took two or three times as long as into memory just freed; which
contender paid for that depended on the order and length of the runs. The throwaway write
leaves every contender the same memory to write into (--no-warm-memory turns it off).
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
SLOW_METHODS = ("bzip2", "lzma")
SMALL_FILES = "small-files"
THOUSAND_FILES = "thousand-files"
FILE_COUNTS = {SMALL_FILES: 100_000, THOUSAND_FILES: 1_000}
SMALL_FILE_SIZE = 480
# The goals' columns: 2 cores (up to 7 processors used) and 8 cores (8 and more).
COLUMNS = (2, 8)
# Unflushed updater / bsdtar, per column. Stored goes by Deflate's figure of the same run
# (STORED_MARGIN above it) where Deflate was timed too.
GOALS = {2: {"deflate": 0.32, "stored": 0.45, "bzip2": 0.35, "lzma": 0.55, SMALL_FILES: 0.50},
         8: {"deflate": 0.12, "stored": 0.45, "bzip2": 0.35, "lzma": 0.55, SMALL_FILES: 0.20}}
# Durable updater / (bsdtar + sync).
DURABLE_GOALS = {2: {"deflate": 0.34, SMALL_FILES: 0.45}, 8: {"deflate": 0.18, SMALL_FILES: 0.25}}
STORED_MARGIN = 0.05
# The wall time that signing adds / the hash's own time on one thread: durable, unflushed.
SIGNED_GOALS = {2: {"updater-signed": 0.40, "updater-signed-nf": 0.60},
                8: {"updater-signed": 0.20, "updater-signed-nf": 0.60}}
# The default workers / one worker, on every archive: the default never slower.
SCALING_GOAL = 1.00
# update-check reading the small-files archive, in seconds.
CHECK_GOAL = 1.0


def archive_for(name, data_dir):
    """The archive `name` (a method, or SMALL_FILES: Deflate) in `data_dir`, made when missing."""
    if name == SMALL_FILES:
        path = os.path.join(data_dir, f"small-files-{SMALL_FILE_SIZE}-deflate.zip")
        options = ["--method", "deflate", "--shape", "small-files",
                   "--file-size", str(SMALL_FILE_SIZE)]
    elif name == THOUSAND_FILES:
        path = os.path.join(data_dir, "thousand-files-deflate.zip")
        options = ["--method", "deflate", "--shape", "small-files",
                   "--files", str(FILE_COUNTS[THOUSAND_FILES])]
    else:
        path = os.path.join(data_dir, f"update-{name}.zip")
        options = ["--method", name]
    if not os.path.exists(path):
        print(f"generating {path} ...", file=sys.stderr, flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, "make_update.py"), path + ".part",
                        *options], check=True)
        os.rename(path + ".part", path)
    return path


def prepare_for_timing(floor, archive, work, warm_memory):
    with open(archive, "rb") as cached:
        while cached.read(1 << 20):
            pass
    if warm_memory:
        throwaway = os.path.join(work, "warm-up")
        os.mkdir(throwaway)
        subprocess.run([floor, "--write-only", archive, throwaway], check=True,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(throwaway)
    subprocess.run(["sync"], check=True)


def signed(archive, args):
    """The signature of `archive` by args.signing_key, made by the minisign program."""
    signature = archive + ".minisig"
    subprocess.run([args.minisign, "-S", "-s", args.signing_key, "-m", archive, "-x", signature],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return signature


def run_updater(updater, floor, archive, work, warm_memory, workers=None, flush=None,
                signature=None):
    """One run of `updater`; `workers` and `flush`, where given, are set for a tunable build."""
    root = os.path.join(work, "root")
    os.mkdir(root)
    os.mkdir(os.path.join(root, "logs"))
    shutil.copy2(updater, os.path.join(root, "updater"))
    os.link(archive, os.path.join(root, "update.zip"))
    if signature:
        shutil.copy2(signature, os.path.join(root, "update.zip.minisig"))
    prepare_for_timing(floor, archive, work, warm_memory)
    start = time.perf_counter()
    env = dict(os.environ)
    env.pop("TARNWICK_INSTALL_WORKERS", None)
    env.pop("TARNWICK_INSTALL_FLUSH", None)
    if workers is not None:
        env["TARNWICK_INSTALL_WORKERS"] = str(workers)
    if flush is not None:
        env["TARNWICK_INSTALL_FLUSH"] = flush
    result = subprocess.run([os.path.join(root, "updater")], cwd=root, env=env)
    elapsed = time.perf_counter() - start
    if result.returncode != 0 or os.path.exists(os.path.join(root, "update.zip")):
        raise SystemExit(f"updater failed with status {result.returncode}; see {root}/logs")
    return elapsed


def run_command(command, floor, archive, work, warm_memory, then_sync=False):
    target = os.path.join(work, "out")
    os.mkdir(target)
    prepare_for_timing(floor, archive, work, warm_memory)
    start = time.perf_counter()
    subprocess.run(command(target), cwd=target, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    if then_sync:
        subprocess.run(["sync"], check=True)
    return time.perf_counter() - start


def run_check(check, archive, work):
    """update-check's dry run of `archive` against an empty install root."""
    root = os.path.join(work, "root")
    os.mkdir(root)
    start = time.perf_counter()
    result = subprocess.run([check, archive, root], stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if result.returncode not in (0, 2):  # 2: installs, with warnings (no game, say)
        raise SystemExit(f"update-check ended with status {result.returncode} on {archive}")
    return elapsed


def contenders(args, archive, method):
    """Name -> action(work) giving the seconds of one run in the fresh directory `work`."""
    commands = {
        "bsdtar": lambda out: ["bsdtar", "-xf", archive],
        "unzip": lambda out: ["unzip", "-o", "-q", archive],
        "cpython": lambda out: [sys.executable, "-c",
                                "import zipfile,sys; zipfile.ZipFile(sys.argv[1]).extractall('.')",
                                archive],
        "decode": lambda out: [args.floor, "--decode-only", archive],
        "write": lambda out: [args.floor, "--write-only", archive, out],
        "hash": lambda out: [args.floor, "--hash-only", archive],
    }
    names = ["bsdtar", "decode", "write"]
    threads = processors_used()
    if threads > 1:
        commands[f"write-{threads}"] = lambda out: [args.floor, "--write-only", archive, out,
                                                    str(threads)]
        names.append(f"write-{threads}")
    if method not in SLOW_METHODS and not args.only_updater_and_bsdtar:
        # unzip cannot read LZMA members, and the pure-Python codecs add nothing to compare.
        names[1:1] = ["unzip", "cpython"]
    warm = args.warm_memory
    floor = args.floor
    updater = args.updater
    tunable = args.tunable_updater
    actions = {
        "updater": lambda work: run_updater(updater, floor, archive, work, warm),
        "updater-1": lambda work: run_updater(tunable, floor, archive, work, warm, 1),
        "updater-each": lambda work: run_updater(tunable, floor, archive, work, warm,
                                                 flush="each-file"),
        "updater-nf": lambda work: run_updater(tunable, floor, archive, work, warm,
                                               flush="none"),
    }
    for name in names:
        actions[name] = lambda work, c=commands[name]: run_command(c, floor, archive, work, warm)
    actions["bsdtar+sync"] = lambda work: run_command(commands["bsdtar"], floor, archive, work,
                                                      warm, then_sync=True)
    if args.signed_updater:
        signature = signed(archive, args)
        signed_updater = args.signed_updater
        actions["updater-signed"] = lambda work: run_updater(signed_updater, floor, archive, work,
                                                             warm, signature=signature)
        actions["updater-signed-nf"] = lambda work: run_updater(
            signed_updater, floor, archive, work, warm, flush="none", signature=signature)
        actions["hash"] = lambda work: run_command(commands["hash"], floor, archive, work, warm)
    if method in FILE_COUNTS or method == "deflate":
        actions["updater-1-nf"] = lambda work: run_updater(tunable, floor, archive, work, warm, 1,
                                                           flush="none")
        if args.check and method == SMALL_FILES:
            actions["update-check"] = lambda work: run_check(args.check, archive, work)
    return actions


def measure(actions, runs, scratch):
    times = {name: [] for name in actions}
    for _ in range(runs):
        for name, action in actions.items():
            work = tempfile.mkdtemp(dir=scratch)
            try:
                times[name].append(action(work))
            finally:
                shutil.rmtree(work, ignore_errors=True)
    return times


def verdict(figure, goal, at_most=True):
    """The goal beside a figure, and whether the figure meets it."""
    met = figure <= goal if at_most else figure >= goal
    bound = "at most" if at_most else "at least"
    return f"   (goal: {bound} {goal:.2f}: {'met' if met else 'MISSED'})"


def processors_used():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()


def column():
    """The goals' column for the processors used."""
    return COLUMNS[1] if processors_used() >= COLUMNS[1] else COLUMNS[0]


# The goals' figures of the whole run, for the table at the end: (figure, value, goal, at_most).
SUMMARY = []


def report(method, archive, times, ratios_so_far):
    """Prints the medians and each ratio beside its goal; gives the ratios, by name."""
    with zipfile.ZipFile(archive) as z:
        extracted = sum(info.file_size for info in z.infolist())
        files = sum(1 for info in z.infolist() if not info.is_dir())
    print(f"{method}: {os.path.getsize(archive) / 1e6:.0f} MB compressed, "
          f"{extracted / 1e6:.0f} MB extracted, {files} files")
    medians = {name: statistics.median(values) for name, values in times.items()}
    for name, values in times.items():
        runs = " ".join(f"{t:.3f}" for t in values)
        print(f"  {name:9s} median {medians[name]:7.3f} s   (runs: {runs})")
    ratios = {}

    def ratio(top, bottom, goal=None, note="", at_most=True, figure=None):
        """Prints medians[top] / medians[bottom] where both were timed."""
        if top in medians and bottom in medians:
            value = medians[top] / medians[bottom]
            ratios[(top, bottom)] = value
            label = f"{top} / {bottom}"
            shown = verdict(value, goal, at_most) if goal is not None else ""
            print(f"  {label:35s} = {value:.2f}{shown}{note}")
            if figure and goal is not None:
                SUMMARY.append((f"{method}: {figure}", value, goal, at_most))

    def goal_for(goals, kind):
        deflate = ratios_so_far.get("deflate", {}).get(kind)
        if method == "stored" and deflate is not None:
            return deflate + STORED_MARGIN
        return goals[column()].get(method)

    workers = min(processors_used(), 8)
    ratio("updater", "bsdtar+sync", goal_for(DURABLE_GOALS, ("updater", "bsdtar+sync")),
          "   durable", figure="durable / (bsdtar + sync)")
    ratio("updater-nf", "bsdtar", goal_for(GOALS, ("updater-nf", "bsdtar")), "   unflushed",
          figure="unflushed / bsdtar")
    ratio("updater-each", "updater", None,
          "   (a flush of each file against one of the file system)")
    ratio("updater", "updater-1", SCALING_GOAL,
          f"   (the default {workers} workers against one)", figure="default / one worker")
    ratio("updater-nf", "updater-1-nf", SCALING_GOAL, "   (the same, unflushed)",
          figure="default / one worker, unflushed")
    threads = processors_used()
    for writer in ("write", f"write-{threads}"):
        if writer in medians and "updater-nf" in medians:
            print(f"  physical floor {writer:10s} {medians[writer]:.3f} s (open, write, close of "
                  f"the same files on {writer.partition('-')[2] or 1} thread(s)); updater-nf / "
                  f"{writer} = {medians['updater-nf'] / medians[writer]:.2f}")
    for flushed, plain in (("updater-signed", "updater"), ("updater-signed-nf", "updater-nf")):
        if all(name in medians for name in (flushed, plain, "hash")):
            added = medians[flushed] - medians[plain]
            goal = SIGNED_GOALS[column()][flushed]
            print(f"  {flushed} - {plain} = {added:+.3f} s; hash alone {medians['hash']:.3f} s;"
                  f" added / hash = {added / medians['hash']:.2f}"
                  f"{verdict(added / medians['hash'], goal)}")
            SUMMARY.append((f"{method}: signed, added time / one core's hash"
                            f"{'' if flushed == 'updater-signed' else ', unflushed'}",
                            added / medians["hash"], goal, True))
    if "update-check" in medians:
        print(f"  update-check                        = {medians['update-check']:.2f} s"
              f"{verdict(medians['update-check'], CHECK_GOAL)}")
    if all(name in medians for name in ("updater-nf", "decode", "write")):
        unflushed = medians["updater-nf"]
        bound = 1.3 * medians["decode"] + medians["write"]
        print(f"  updater-nf / (1.3 x decode + write) = {unflushed / bound:.2f}"
              f"{verdict(unflushed / bound, 1.0)}; (updater-nf - write) / decode = "
              f"{(unflushed - medians['write']) / medians['decode']:.2f}")
    sys.stdout.flush()
    return ratios


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def print_summary():
    cores = processors_used()
    print(f"goals on {cores} processor(s) ({column()} cores column):")
    for figure, value, goal, at_most in SUMMARY:
        print(f"  {figure:55s} {value:6.2f}{verdict(value, goal, at_most)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--updater", required=True, help="the shipped updater program")
    parser.add_argument("--tunable-updater", required=True,
                        help="the updater built for tests and benchmarks (updater_tunable), "
                             "which takes its workers and flush from the environment")
    parser.add_argument("--floor", required=True, help="the zip_floor program")
    parser.add_argument("--data-dir", required=True, help="where generated archives are cached")
    parser.add_argument("--runs", type=int, default=5, help="runs of each contender")
    parser.add_argument("--slow-runs", type=int, default=3,
                        help="runs of each contender for bzip2 and LZMA, which take seconds each")
    parser.add_argument("--check", help="the update-check program, timed on the small files")
    parser.add_argument("--signed-updater",
                        help="an updater built with the public key of --signing-key")
    parser.add_argument("--signing-key",
                        default=os.path.join(HERE, "..", "tests", "signing", "test.key"),
                        help="the minisign secret key (without a password) that signs")
    parser.add_argument("--minisign", default="minisign", help="the minisign program")
    parser.add_argument("--methods", nargs="+",
                        default=["deflate", "stored", "bzip2", "lzma", SMALL_FILES,
                                 THOUSAND_FILES],
                        help="the archives: one per method, and the small files, 100,000 and "
                             "1,000 (Deflate)")
    parser.add_argument("--only-updater-and-bsdtar", action="store_true",
                        help="leave out unzip and CPython")
    parser.add_argument("--contenders", nargs="+",
                        help="time only these (the ratios of the others are left out)")
    parser.add_argument("--cpus",
                        help="run every contender pinned to these processors (as taskset -c "
                             "takes them: 0,1 or 0-3)")
    parser.add_argument("--no-warm-memory", dest="warm_memory", action="store_false",
                        help="do not write and delete the files once before each timed run")
    args = parser.parse_args()
    if args.cpus:
        os.sched_setaffinity(0, parse_cpus(args.cpus))  # the contenders inherit it
    args.updater = os.path.abspath(args.updater)
    args.tunable_updater = os.path.abspath(args.tunable_updater)
    args.floor = os.path.abspath(args.floor)
    if args.check:
        args.check = os.path.abspath(args.check)
    if args.signed_updater:
        args.signed_updater = os.path.abspath(args.signed_updater)
    data_dir = os.path.abspath(args.data_dir)

    os.makedirs(data_dir, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="install-speed-", dir=data_dir)
    ratios = {}
    try:
        for method in args.methods:
            archive = archive_for(method, data_dir)
            runs = args.slow_runs if method in SLOW_METHODS else args.runs
            actions = contenders(args, archive, method)
            if args.contenders:
                actions = {name: actions[name] for name in args.contenders if name in actions}
            ratios[method] = report(method, archive, measure(actions, runs, scratch), ratios)
        print_summary()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
