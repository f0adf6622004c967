#!/usr/bin/env bash
# Compiles every header of the project on its own, so that each includes what it uses.
# Usage: check_headers.sh SOURCE_DIR [COMPILER]
set -euo pipefail
root=${1:?usage: check_headers.sh SOURCE_DIR [COMPILER]}
compiler=${2:-c++}
cd "$root"
# The test helpers' paths are given by the build; any text stands in for them here.
flags=(-std=c++20 -fsyntax-only -I. $(pkg-config --cflags libavcodec libavformat libavutil mad sdl2 libpng))
for name in MEDIA_DIR SHARED_DIR SOURCE_DIR TOOL_PATH PLAYER_PATH; do flags+=("-DTOVIMAR_$name=\"\""); done
failed=0
while IFS= read -r header; do
  if ! printf '#include "%s"\n' "$header" | "$compiler" "${flags[@]}" -x c++ - 2> /tmp/check_headers.$$.log; then
    echo "does not compile on its own: $header"
    cat /tmp/check_headers.$$.log
    failed=1
  fi
done < <(find base platform stream demux subtitles output codecs decode engine app tools tests/support \
           -name '*.h' | sort)
rm -f /tmp/check_headers.$$.log
exit $failed
