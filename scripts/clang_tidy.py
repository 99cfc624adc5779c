#!/usr/bin/env python3
"""Runs clang-tidy (checks in .clang-tidy) over the program's own sources in
src/, with clang's thread-safety analysis, using the compile commands of a
build folder. Prints the findings and fails on any.

A file that passed is remembered by what clang-tidy would read of it: its
preprocessed text with comments (so a removed NOLINT counts), the flags, the
checks and clang-tidy's version. The same again is not analysed again, in
this checkout or a clone elsewhere (the checkout's path is left out). Only
passes are remembered: a file with findings is analysed every time.

    python3 scripts/clang_tidy.py [build folder, default build]
"""

import concurrent.futures
import hashlib
import json
import os
import pathlib
import shlex
import shutil
import subprocess
import sys
import tempfile

EXTRA_ARGS = [
    # The compile commands are GCC's: clang skips the warning flags it does not know.
    "-Wno-unknown-warning-option",
    "-Wthread-safety",
]


def tool(*names):
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    sys.exit(f"none of {', '.join(names)} is installed")


def cache_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    path = pathlib.Path(base) / "gavelry" / "clang-tidy"
    path.mkdir(parents=True, exist_ok=True)
    return path


def compile_args(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def preprocess_args(args, source):
    """The compile command as clang's preprocessor with comments kept."""
    out = [tool("clang++", "clang++-14")]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-c"):
            skip = arg == "-o"
            continue
        if arg == source or arg.startswith("-fsanitize") or arg.startswith("-W"):
            continue
        out.append(arg)
    return out + EXTRA_ARGS + ["-E", "-C", source, "-o", "-"]


def key_of(entry, root, tidy, version, config):
    args = compile_args(entry)
    source = entry["file"]
    run = subprocess.run(
        preprocess_args(args, source), cwd=entry["directory"], capture_output=True, check=False
    )
    if run.returncode != 0:
        return None  # clang-tidy will say why
    digest = hashlib.sha256()
    for part in (version, config, " ".join(args + EXTRA_ARGS).encode(), run.stdout):
        digest.update(part.replace(root, b"@ROOT@"))
        digest.update(b"\0")
    return digest.hexdigest()


def check(entry, build, root, tidy, version, config, cache):
    key = key_of(entry, root, tidy, version, config)
    if key and (cache / key).exists():
        return entry["file"], True, "", True
    run = subprocess.run(
        [tidy, "-p", build, "--quiet", *[f"-extra-arg={a}" for a in EXTRA_ARGS], entry["file"]],
        capture_output=True,
        text=True,
        check=False,
    )
    findings = "\n".join(
        line
        for line in (run.stdout + run.stderr).splitlines()
        # Only the findings: not clang's counts of what it hid.
        if not line.startswith("clang-tidy") and " generated." not in line
    )
    passed = run.returncode == 0 and not findings.strip()
    if passed and key:
        (cache / key).touch()
    return entry["file"], passed, findings, False


def main():
    root_path = pathlib.Path(__file__).resolve().parent.parent
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    commands = build / "compile_commands.json"
    if not commands.exists():
        sys.exit(f"No {commands}: build first (scripts/build.sh)")
    # A copy: the build folder may be configured again while this runs.
    private = tempfile.TemporaryDirectory()
    shutil.copy(commands, private.name)
    build = pathlib.Path(private.name)
    src = str(root_path / "src") + os.sep
    entries = [e for e in json.loads(commands.read_text()) if e["file"].startswith(src)]
    tidy = tool("clang-tidy", "clang-tidy-14")
    version = subprocess.run([tidy, "--version"], capture_output=True, check=True).stdout
    config = (root_path / ".clang-tidy").read_bytes()
    cache = cache_dir()
    root = str(root_path).encode()

    failed = 0
    cached = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        jobs = [
            pool.submit(check, entry, str(build), root, tidy, version, config, cache)
            for entry in entries
        ]
        for job in concurrent.futures.as_completed(jobs):
            source, passed, findings, from_cache = job.result()
            cached += from_cache
            if findings.strip():
                print(findings)
            if not passed:
                failed += 1
                print(f"clang-tidy: findings in {os.path.relpath(source, root_path)}", file=sys.stderr)
    print(f"clang-tidy: {len(entries)} files ({cached} passed before as they are), {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
