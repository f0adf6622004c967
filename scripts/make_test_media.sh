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
# One list's recipes, in their order.
make_list() {
  local list=$1 status=0 line name args stamp made
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in ""|"#"*) continue ;; esac
    name=${line%% *}
    args=${line#* }
    stamp="$out/.$name.recipe"
    made=
    # Read without a process of its own: this runs for every recipe on every test run.
    [ -f "$out/$name" ] && [ -f "$stamp" ] && { IFS= read -r -d '' made < "$stamp" || true; }
    [ "$made" = "$line" ] && continue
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
  return $status
}

# The lists run side by side, TOVIMAR_JOBS (or one per core) at a time; a list whose recipes
# name a file of another list starts once that list is done.
lists=()
for list in "$here"/tests/media/*.list; do [ -e "$list" ] && lists+=("$list"); done
declare -A owner=() needs=() done_lists=() running=()
for list in "${lists[@]}"; do
  for name in $(grep -v -e '^#' -e '^$' "$list" | cut -d' ' -f1 || true); do owner[$name]=$list; done
done
all_names=$(printf '%s\n' "${!owner[@]}")
for list in "${lists[@]}"; do
  recipes=$(grep -v -e '^#' -e '^$' "$list" | cut -d' ' -f2- || true)
  for name in $(grep -o -w -F "$all_names" <<< "$recipes" | sort -u || true); do
    other=${owner[$name]:-}
    if [ -n "$other" ] && [ "$other" != "$list" ] && [[ " ${needs[$list]:-} " != *" $other "* ]]; then
      needs[$list]+="$other "
    fi
  done
done
jobs=${TOVIMAR_JOBS:-$(nproc)}
status=0
pending=("${lists[@]}")
while [ ${#pending[@]} -gt 0 ] || [ ${#running[@]} -gt 0 ]; do
  waiting=()
  for list in "${pending[@]}"; do
    ready=1
    for other in ${needs[$list]:-}; do [ -n "${done_lists[$other]:-}" ] || ready=0; done
    if [ $ready = 1 ] && [ ${#running[@]} -lt "$jobs" ]; then
      make_list "$list" &
      running[$!]=$list
    else
      waiting+=("$list")
    fi
  done
  pending=("${waiting[@]}")
  [ ${#running[@]} -gt 0 ] || { echo "make_test_media: lists wait on each other: ${pending[*]}" >&2; exit 1; }
  finished=
  wait -n -p finished "${!running[@]}" || status=1
  done_lists[${running[$finished]}]=1
  unset "running[$finished]"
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
