#!/usr/bin/env bash
# Compiles every header of the project on its own, so that each includes what it uses.
# Usage: check_headers.sh SOURCE_DIR [COMPILER [BUILD_DIR]]
# With BUILD_DIR, a header that the first line of code of its own .cpp file includes is taken as
# checked when the build compiled that file after the last change to both, without a forced
# include: that compilation already saw the header before anything else. Of files compiled
# together, that holds for the group's first file only. The others (headers
# without a .cpp, or whose .cpp starts otherwise) are compiled alone here.
set -euo pipefail
root=${1:?usage: check_headers.sh SOURCE_DIR [COMPILER [BUILD_DIR]]}
compiler=${2:-c++}
build=${3:-}
cd "$root"
# The test helpers' paths are given by the build; any text stands in for them here.
flags=(-std=c++20 -fsyntax-only -I. $(pkg-config --cflags libavcodec libavformat libavutil mad sdl2 libpng))
for name in MEDIA_DIR SHARED_DIR SOURCE_DIR TOOL_PATH PLAYER_PATH; do flags+=("-DTOVIMAR_$name=\"\""); done

# The headers the build compiled first in their own .cpp file, one a line.
compiled_first() {
  [ -n "$build" ] && [ -f "$build/compile_commands.json" ] || return 0
  python3 - "$root" "$build/compile_commands.json" <<'EOF'
import json, os, re, shlex, sys
root, commands = os.path.realpath(sys.argv[1]), sys.argv[2]
first_include = re.compile(r'#include "([^"]+\.h)"')
unity_member = re.compile(r'#include "([^"]+\.cpp)"')
for entry in json.load(open(commands)):
    source = os.path.realpath(os.path.join(entry['directory'], entry['file']))
    # A file compiled together with others: only the group's first file comes first.
    if '/Unity/' in source and source.endswith('.cxx'):
        with open(source, errors='replace') as text:
            first = next((m.group(1) for m in map(unity_member.search, text) if m), None)
        if first is None:
            continue
        source = os.path.realpath(first)
    if not source.endswith('.cpp') or not source.startswith(root + '/'):
        continue
    args = shlex.split(entry['command']) if 'command' in entry else entry['arguments']
    if '-include' in args or '-o' not in args:
        continue
    obj = os.path.join(entry['directory'], args[args.index('-o') + 1])
    header = None
    with open(source, errors='replace') as text:
        for line in text:
            line = line.strip()
            if not line or line.startswith('//'):
                continue
            match = first_include.fullmatch(line)
            header = match.group(1) if match else None
            break
    if header is None or header != os.path.relpath(source, root)[:-len('.cpp')] + '.h':
        continue
    try:
        built = os.path.getmtime(obj)
        if built > os.path.getmtime(source) and built > os.path.getmtime(os.path.join(root, header)):
            print(header)
    except OSError:
        pass
EOF
}
declare -A checked=()
while IFS= read -r header; do checked[$header]=1; done < <(compiled_first)

# Alone, side by side (one a core): with the build's files compiled together, most headers are.
check_one() {
  local log
  if ! log=$(printf '#include "%s"\n' "$1" | "$compiler" "${flags[@]}" -x c++ - 2>&1); then
    printf 'does not compile on its own: %s\n%s\n' "$1" "$log"
    return 1
  fi
}
export -f check_one
export compiler
export flags_text="${flags[*]}"
failed=0
find base platform stream demux subtitles output codecs decode engine app tools tests/support -name '*.h' | sort |
  while IFS= read -r header; do [ -n "${checked[$header]:-}" ] || printf '%s\0' "$header"; done |
  xargs -0 -r -P "$(nproc)" -n 1 bash -c 'flags=($flags_text); check_one "$1"' check_one || failed=1
echo "${#checked[@]} headers compiled first in their own file by the build, the others alone here"
exit $failed
