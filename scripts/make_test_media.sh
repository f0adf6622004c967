#!/usr/bin/env bash
# Makes the generated test media with Debian's ffmpeg into OUTDIR.
# Recipes are the lines of tests/media/*.list: "<file name> <ffmpeg arguments>".
# A file is made again only when its recipe line changed.
set -euo pipefail
out=${1:?usage: make_test_media.sh OUTDIR}
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
# Every file has one recipe: two lists naming the same file would remake it back and forth.
dups=$(cat "$here"/tests/media/*.list | grep -v -e '^#' -e '^$' | awk '{print $1}' | sort | uniq -d)
if [ -n "$dups" ]; then
  echo "make_test_media: files with more than one recipe: $dups" >&2
  exit 1
fi
status=0
for list in "$here"/tests/media/*.list; do
  [ -e "$list" ] || continue
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in ""|"#"*) continue ;; esac
    name=${line%% *}
    args=${line#* }
    stamp="$out/.$name.recipe"
    if [ -f "$out/$name" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$line" ]; then
      continue
    fi
    mkdir -p "$(dirname "$out/$name")"
    # Recipes run in OUTDIR so that one recipe can read what an earlier one made.
    if (cd "$out" && eval "ffmpeg -nostdin -loglevel error -y $args \"$name\""); then
      printf '%s' "$line" > "$stamp"
    else
      echo "make_test_media: failed: $line" >&2
      rm -f "$out/$name" "$stamp"
      status=1
    fi
  done < "$list"
done
# The everyday files beside the checkout (../shared/everyday), made again only when their script changed.
everyday="$here/../shared/everyday/make.sh"
if [ -f "$everyday" ]; then
  sum=$(sha1sum < "$everyday")
  if [ ! -f "$out/everyday/index.tsv" ] || [ "$(cat "$out/.everyday.recipe" 2>/dev/null)" != "$sum" ]; then
    rm -f "$out/.everyday.recipe"
    if bash "$everyday" "$out/everyday" > /dev/null; then
      printf '%s' "$sum" > "$out/.everyday.recipe"
    else
      echo "make_test_media: failed: $everyday" >&2
      status=1
    fi
  fi
fi
exit $status
