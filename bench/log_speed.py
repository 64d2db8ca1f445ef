#!/usr/bin/env python3
"""Logging throughput: log_event against a bare open (append), one write and close of the same line.

Runs the log_bench program with its two benchmarks repeated and randomly interleaved, so that
a change in the machine's load falls on both alike, and prints the median calls per second
(wall time) of each and their ratio against the goal of at least 0.8.
"""
import argparse
import json
import statistics
import subprocess


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--log-bench", required=True, help="the log_bench program")
    parser.add_argument("--repetitions", type=int, default=15)
    parser.add_argument("--min-time", default="0.3", help="seconds per repetition")
    args = parser.parse_args()

    result = subprocess.run(
        [args.log_bench, "--benchmark_format=json",
         f"--benchmark_repetitions={args.repetitions}",
         "--benchmark_enable_random_interleaving=true",
         f"--benchmark_min_time={args.min_time}"],
        check=True, stdout=subprocess.PIPE, text=True)
    rates = {}
    for run in json.loads(result.stdout)["benchmarks"]:
        if run.get("run_type") == "iteration":
            name = run["name"].split("/")[0]
            rates.setdefault(name, []).append(run["items_per_second"])
    log_event = statistics.median(rates["BM_LogEvent"])
    bare = statistics.median(rates["BM_BareAppend"])
    print(f"log_event  {log_event / 1000:7.1f}k calls/s   (median of {len(rates['BM_LogEvent'])})")
    print(f"bare       {bare / 1000:7.1f}k calls/s   (open, write, close of the same line)")
    print(f"log_event / bare = {log_event / bare:.2f}   (goal: at least 0.80)", flush=True)


if __name__ == "__main__":
    main()
