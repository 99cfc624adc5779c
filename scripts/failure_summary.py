#!/usr/bin/env python3
"""Prints, last, what failed in a ctest run: each failing subtest of the
node test runner with its message, and each failed GoogleTest case. CI shows
the start and the end of a long log; the reason sits in the middle."""
import re
import sys

path = sys.argv[1]
try:
    lines = open(path, encoding='utf-8', errors='replace').read().splitlines()
except OSError as error:
    sys.exit(f'no test log to summarise: {error}')

print('\n==== What failed ====')
i = 0
while i < len(lines):
    line = lines[i]
    if re.match(r'\s*not ok \d+', line):
        indent = len(line) - len(line.lstrip())
        block = [line]
        i += 1
        in_stack = False
        while i < len(lines) and len(block) < 60:
            current = lines[i]
            stripped = current.strip()
            if stripped == '...' and len(current) - len(current.lstrip()) <= indent + 2:
                break
            key = re.match(r'\s*(\w+):', current)
            if key and len(current) - len(current.lstrip()) == indent + 2:
                in_stack = key.group(1) == 'stack'
            if not in_stack and not stripped.startswith('duration_ms'):
                block.append(current)
            i += 1
        print('\n'.join(block))
    elif '[  FAILED  ]' in line and 'listed below' not in line:
        print(line.strip())
    i += 1
