#!/usr/bin/env python3
"""Files compiled together see each other's file-local names. Two with the same signature fail to
compile, but an overload with another signature compiles and may be chosen over the file's own:
every name a file introduces at namespace scope must be its own within its group, and no file may
leave a using-directive to the files after it.

Usage: check_unity_names.py BUILD_DIR
Reads the groups from the build's unity files (CMakeFiles/*/Unity/unity_*.cxx)."""
import glob
import os
import re
import sys

build = sys.argv[1]
member = re.compile(r'#include "([^"]+\.(?:cpp|c))"')
# Namespace-scope declarations start at the first column in the house style; a name directly
# before "(" on such a line is a function (or an object built with parentheses).
function = re.compile(r'^(?!(?:return|else|case|if|for|while|switch|using|typedef|namespace)\b)'
                      r'(?:template\s*<[^>]*>\s*)?[A-Za-z_][\w:<>,\s*&\[\]]*?[\s*&](\w+)\s*\(')
macro_call = re.compile(r'^[A-Z][A-Z0-9_]*\(')
directive = re.compile(r'^using namespace ([\w:]+)\s*;')


def introduced(path):
    names = set()
    directives = []
    comment = False
    with open(path, errors='replace') as text:
        for line in text:
            if comment:
                comment = '*/' not in line
                continue
            if line.startswith('/*'):
                comment = '*/' not in line
                continue
            if line.startswith('#') or macro_call.match(line):
                continue
            found = directive.match(line)
            if found:
                if not found.group(1).endswith('literals'):
                    directives.append(found.group(1))
                continue
            found = function.match(line)
            # gtest's printer hook: each file's overload takes that file's own type.
            if found and found.group(1) not in ('operator', 'PrintTo'):
                names.add(found.group(1))
    return names, directives


faults = []
groups = 0
for unity in sorted(glob.glob(os.path.join(build, 'CMakeFiles', '*', 'Unity', 'unity_*'))):
    if not unity.endswith(('.cxx', '.c')):
        continue
    with open(unity) as text:
        members = member.findall(text.read())
    if len(members) < 2:
        continue
    groups += 1
    owners = {}
    for index, path in enumerate(members):
        names, directives = introduced(path)
        for name in names:
            owners.setdefault(name, []).append(path)
        if directives and index + 1 < len(members):
            faults.append(f'{path}: "using namespace {directives[0]}" reaches the files compiled after it')
    for name, paths in sorted(owners.items()):
        if len(paths) > 1:
            faults.append(f'{name} is introduced by each of ' + ', '.join(paths))

for fault in sorted(set(faults)):
    print(fault)
print(f'{groups} groups of files compiled together, {len(set(faults))} names shared')
sys.exit(1 if faults else 0)
