#!/usr/bin/env bash
# Fails when a quoted #include reaches a folder that scripts/include_rules.txt does not allow
# the including folder to reach. Prints every such line.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
awk '
  # The layer a path belongs to: its first folder, or "codecs/NAME" for a decoder folder.
  function layer(path,    parts) {
    split(path, parts, "/")
    return parts[1] == "codecs" && parts[2] != "" ? "codecs/" parts[2] : parts[1]
  }
  FNR == NR {
    if ($0 ~ /^#/ || $0 !~ /:/) next
    from = $1; sub(/:$/, "", from)
    known[from] = 1
    for (i = 2; i <= NF; i++) allowed[from, $i] = 1
    next
  }
  /^[ \t]*#[ \t]*include[ \t]*"/ {
    from = layer(FILENAME)
    rule = from ~ /^codecs\// ? "codecs/*" : from
    if (!(rule in known)) next
    target = $0; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
    if (target !~ /\//) next
    to = layer(target)
    if (to == from) next
    top = to; sub(/\/.*/, "", top)
    if ((rule, top) in allowed || (rule, to) in allowed) next
    printf "%s:%d: %s may not include %s\n", FILENAME, FNR, from, target
    bad = 1
  }
  END { exit bad }
' scripts/include_rules.txt $(find $(sed -n 's|^\([a-z]*\).*:.*|\1|p' scripts/include_rules.txt | sort -u) \
      \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort)
