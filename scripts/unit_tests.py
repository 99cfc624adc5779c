#!/usr/bin/env python3
"""Runs GoogleTest executables of a build folder, each cut into shards
(GoogleTest's own sharding) that run side by side, one process per shard:
under a sanitizer a process start costs more than most tests, so this is
much quicker than a process per test. Prints each shard's time, the whole
output of any shard that failed, and fails if one did.

    python3 scripts/unit_tests.py BUILD [--filter GTEST_FILTER] [--shards N] [EXECUTABLE...]

Without executables, every tests/*_tests of the build folder runs.
"""

import argparse
import concurrent.futures
import os
import pathlib
import subprocess
import sys
import time

SHARD_TIMEOUT_SECONDS = 900


def run_shard(executable, index, total, gtest_filter):
    env = dict(os.environ, GTEST_TOTAL_SHARDS=str(total), GTEST_SHARD_INDEX=str(index))
    command = [str(executable), "--gtest_brief=1"]
    if gtest_filter:
        command.append(f"--gtest_filter={gtest_filter}")
    started = time.monotonic()
    try:
        run = subprocess.run(
            command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            timeout=SHARD_TIMEOUT_SECONDS, check=False,
        )
        output = run.stdout.decode(errors="replace")
        status = run.returncode
    except subprocess.TimeoutExpired as expired:
        output = (expired.stdout or b"").decode(errors="replace")
        output += f"\nno end after {SHARD_TIMEOUT_SECONDS} s: killed\n"
        status = -1
    return executable.name, index, total, status, output, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--filter", default="")
    parser.add_argument("--shards", type=int, default=2 * len(os.sched_getaffinity(0)))
    parser.add_argument("executables", nargs="*")
    args = parser.parse_intermixed_args()

    tests = pathlib.Path(args.build) / "tests"
    names = args.executables or sorted(p.name for p in tests.glob("*_tests") if os.access(p, os.X_OK))
    if not names:
        sys.exit(f"no test executables in {tests}")
    shards = max(1, args.shards)
    # Most tests wait (on servers, children, timers) more than they compute.
    workers = 2 * len(os.sched_getaffinity(0))

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        jobs = [
            pool.submit(run_shard, tests / name, index, shards, args.filter)
            for name in names
            for index in range(shards)
        ]
        for job in concurrent.futures.as_completed(jobs):
            name, index, total, status, output, seconds = job.result()
            verdict = "passed" if status == 0 else f"FAILED ({status})"
            print(f"{name} shard {index + 1}/{total}: {verdict} in {seconds:.1f} s", flush=True)
            if status != 0:
                failed.append((name, index, total, output))
    for name, index, total, output in failed:
        print(f"\n===== {name} shard {index + 1}/{total} =====\n{output}")
    if failed:
        print("Failed: " + ", ".join(f"{n} shard {i + 1}/{t}" for n, i, t, _ in failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
