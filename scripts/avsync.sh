#!/usr/bin/env bash
# Measures how picture and sound stand where a person watches and listens: the application plays
# clips under Xvfb with its sound going to a PulseAudio null sink, and one ffmpeg process captures
# the screen (x11grab, 100 pictures a second) and the sink's monitor on one clock (-copyts). Each
# clip's picture flashes white for one frame every second while a 20 ms burst sounds at the
# same time of the clip; between flashes the picture's grey level numbers the second, and the
# burst's pitch does, so that a flash is paired with its own burst even when either is lost. The
# same rig plays each clip through ffplay to calibrate itself. Prints burst minus flash (median of flashes 2-10) per clip
# for both, and the difference.
#
#   scripts/avsync.sh [BINARY]    # default build/release/tovimar, built as ./run builds it
#
# AVSYNC_RUNS=N plays every clip N times (default 3); AVSYNC_ONLY=TEXT plays the clips whose
# name holds TEXT; AVSYNC_KEEP=1 keeps the work folder. Each run's figure is printed with the
# number of flash-burst pairs it rests on, as "+12 (9)"; a run with fewer than five pairs gives
# no figure ("- (3)"), and a clip's figure is the median of its runs' figures.
set -euo pipefail
checkout="$(cd "$(dirname "$0")/.." && pwd)"

need=()
for tool in Xvfb:xvfb pulseaudio:pulseaudio pactl:pulseaudio-utils ffmpeg:ffmpeg ffplay:ffmpeg python3:python3; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if ((${#need[@]})); then
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

binary="${1:-}"
if [ -z "$binary" ]; then
  (
    cd "$checkout"
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTOVIMAR_TESTS=OFF >/dev/null
    cmake --build build/release -j "${TOVIMAR_JOBS:-$(nproc)}" --target tovimar >/dev/null
  )
  binary="$checkout/build/release/tovimar"
fi
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"
runs="${AVSYNC_RUNS:-3}"

work="$(mktemp -d /tmp/avsync.XXXXXX)"
xvfb_pid="" pulse_started=""
finish() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$pulse_started" ] && pactl exit 2>/dev/null
  if [ "${AVSYNC_KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap finish EXIT

# A display and a sound server of the rig's own.
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse.sock"
pulseaudio -n --daemonize=yes --exit-idle-time=-1 --log-target=file:"$work/pulse.log" \
  -L "module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse.sock auth-anonymous=1" \
  -L "module-null-sink sink_name=rig" 2>/dev/null
pulse_started=1
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink rig
export DISPLAY="$display" SDL_AUDIODRIVER=pulseaudio SDL_RENDER_DRIVER=software
export TOVIMAR_ROOT="$work/root" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

# Second s of a clip is grey 20 + 18 s; frame 25 k (k = 1..10) is white; the burst starts at k s,
# its pitch 600 + 100 k Hz. A level would not do: the sound server's volume scales it.
video="color=c=black:s=320x240:r=25:d=11,format=yuv420p,geq=lum='if(eq(mod(N\,25)\,0)*gt(N\,0)\,235\,20+18*floor(N/25))':cb=128:cr=128"
burst="if(lt(mod(t\,1)\,0.02)*gte(t\,1)\,0.5*sin(2*PI*(600+100*floor(t))*t)\,0)"
make_clip() {  # name, rate, channels, video options..., --, audio options...
  local name=$1 rate=$2 channels=$3
  shift 3
  local v=() a=()
  while [ "$1" != -- ]; do v+=("$1"); shift; done
  shift
  a=("$@")
  ffmpeg -v error -y -f lavfi -i "$video" -f lavfi -i "aevalsrc='$burst':s=$rate:d=11" \
    "${v[@]}" -g 25 "${a[@]}" -ac "$channels" -shortest "$work/$name"
}
clips=(
  "avi_mpeg4_mp3_44k_stereo.avi 44100 2 -c:v mpeg4 -q:v 3 -- -c:a libmp3lame -b:a 128k"
  "mkv_h264_aac_48k_stereo.mkv 48000 2 -c:v libx264 -profile:v baseline -- -c:a aac -b:a 128k"
  "avi_mpeg4_s24_48k_stereo.avi 48000 2 -c:v mpeg4 -q:v 3 -- -c:a pcm_s24le"
  "avi_mpeg4_mp3_22k_mono.avi 22050 1 -c:v mpeg4 -q:v 3 -- -c:a libmp3lame -b:a 64k"
  "avi_mpeg4_u8_22k_mono.avi 22050 1 -c:v mpeg4 -q:v 3 -- -c:a pcm_u8"
  "flv_h264_mp3_22k_mono.flv 22050 1 -c:v libx264 -profile:v baseline -- -c:a libmp3lame -b:a 64k"
  "mp4_h264_aac_44k_stereo.mp4 44100 2 -c:v libx264 -profile:v baseline -- -c:a aac -b:a 128k"
  "asf_wmv2_wma_44k_stereo.asf 44100 2 -c:v wmv2 -b:v 800k -- -c:a wmav2 -b:a 128k"
  "avi_mpeg4_s16_8k_mono.avi 8000 1 -c:v mpeg4 -q:v 3 -- -c:a pcm_s16le"
  "avi_mpeg4_s16_8k_stereo.avi 8000 2 -c:v mpeg4 -q:v 3 -- -c:a pcm_s16le"
  "mp4_h264_aac_8k_mono.mp4 8000 1 -c:v libx264 -profile:v baseline -- -c:a aac -b:a 32k"
  "avi_mpeg4_s16_11k_mono.avi 11025 1 -c:v mpeg4 -q:v 3 -- -c:a pcm_s16le"
  "avi_mpeg4_s16_96k_stereo.avi 96000 2 -c:v mpeg4 -q:v 3 -- -c:a pcm_s16le"
  "avi_mpeg4_s16_11k_stereo.avi 11025 2 -c:v mpeg4 -q:v 3 -- -c:a pcm_s16le"
  "avi_mpeg4_s16_16k_mono.avi 16000 1 -c:v mpeg4 -q:v 3 -- -c:a pcm_s16le"
  "avi_mpeg4_s16_16k_stereo.avi 16000 2 -c:v mpeg4 -q:v 3 -- -c:a pcm_s16le"
  "avi_mpeg4_s16_22k_stereo.avi 22050 2 -c:v mpeg4 -q:v 3 -- -c:a pcm_s16le"
  "avi_mpeg4_s16_32k_mono.avi 32000 1 -c:v mpeg4 -q:v 3 -- -c:a pcm_s16le"
  "avi_mpeg4_s16_32k_stereo.avi 32000 2 -c:v mpeg4 -q:v 3 -- -c:a pcm_s16le"
  "avi_mpeg4_s16_44k_mono.avi 44100 1 -c:v mpeg4 -q:v 3 -- -c:a pcm_s16le"
  "avi_mpeg4_s16_48k_mono.avi 48000 1 -c:v mpeg4 -q:v 3 -- -c:a pcm_s16le"
  "avi_mpeg4_s16_96k_mono.avi 96000 1 -c:v mpeg4 -q:v 3 -- -c:a pcm_s16le"
  "mp4_h264_aac_16k_mono.mp4 16000 1 -c:v libx264 -profile:v baseline -- -c:a aac -b:a 48k"
  "mp4_h264_aac_22k_stereo.mp4 22050 2 -c:v libx264 -profile:v baseline -- -c:a aac -b:a 64k"
  "mp4_h264_aac_32k_mono.mp4 32000 1 -c:v libx264 -profile:v baseline -- -c:a aac -b:a 64k"
  "mp4_h264_aac_48k_stereo.mp4 48000 2 -c:v libx264 -profile:v baseline -- -c:a aac -b:a 128k"
  "mp4_h264_aac_96k_stereo.mp4 96000 2 -c:v libx264 -profile:v baseline -- -c:a aac -b:a 128k"
  "mov_h264_s16_11k_mono.mov 11025 1 -c:v libx264 -profile:v baseline -- -c:a pcm_s16le"
)
if [ -n "${AVSYNC_ONLY:-}" ]; then
  chosen=()
  for clip in "${clips[@]}"; do [[ "${clip%% *}" == *"$AVSYNC_ONLY"* ]] && chosen+=("$clip"); done
  clips=("${chosen[@]}")
fi
for clip in "${clips[@]}"; do
  # shellcheck disable=SC2086
  make_clip $clip
done

# Plays `$@` while capturing a 64 x 64 square of the picture at x,y; the capture goes to $out.
capture() {
  local x=$1 y=$2 out=$3
  shift 3
  ffmpeg -v error -y -f x11grab -draw_mouse 0 -framerate 100 -video_size 64x64 -i "$display+$x,$y" \
    -f pulse -i rig.monitor -copyts -c:v ffv1 -c:a pcm_s16le "$out" &
  local grab=$!
  sleep 1
  "$@" >"$work/player.log" 2>&1 &
  local player=$!
  # Both end by themselves once the clip (11 s) has played.
  local waited=0
  while kill -0 "$player" 2>/dev/null && ((waited < 60)); do
    sleep 1
    waited=$((waited + 1))
  done
  kill "$player" 2>/dev/null || true
  wait "$player" 2>/dev/null || true
  kill -INT "$grab"
  wait "$grab" || true
}

measure() {  # capture file -> "median pairs"; no median ("nan") from fewer than five pairs
  local cap=$1
  ffmpeg -v error -copyts -i "$cap" -map 0:v -vf "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=$cap.luma" -f null - 2>/dev/null
  python3 - "$cap" <<'EOF'
import array, json, statistics, subprocess, sys
cap = sys.argv[1]
flashes_only = len(sys.argv) > 2
# Pictures: mean luma of each captured frame with its capture time.
frames, t = [], None
for line in open(cap + ".luma"):
    if line.startswith("frame:"):
        t = int(line.split("pts:")[1].split()[0]) / 1000.0  # Matroska counts milliseconds
    elif "YAVG=" in line and t is not None:
        frames.append((t, float(line.split("=")[1])))
flashes = {}
for i in range(1, len(frames)):
    if frames[i][1] > 215 and frames[i - 1][1] <= 215:
        after = [y for (_, y) in frames[i + 1:i + 12] if y <= 215]
        if after:
            flashes.setdefault(round((statistics.median(after) - 20) / 18), frames[i][0])
# Sound: every captured packet keeps its own capture time, since the capture may lose sound
# while it starts; samples are placed by their packet's time, not counted from the first.
info = json.loads(subprocess.check_output(
    ["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
     "stream=sample_rate,channels:packet=pts_time,size", "-of", "json", cap]))
rate, channels = int(info["streams"][0]["sample_rate"]), int(info["streams"][0]["channels"])
raw = subprocess.check_output(["ffmpeg", "-v", "error", "-i", cap, "-map", "0:a", "-f", "s16le", "-"])
samples = array.array("h")
samples.frombytes(raw)
samples = samples[::channels]
times = []  # (first sample, its time)
n = 0
for p in info["packets"]:
    times.append((n, float(p["pts_time"])))
    n += int(p["size"]) // (2 * channels)
def time_of(sample):
    lo, hi = 0, len(times) - 1
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if times[mid][0] <= sample: lo = mid
        else: hi = mid - 1
    return times[lo][1] + (sample - times[lo][0]) / rate
# A burst's pitch (600 + 100 k Hz) numbers it: count zero crossings over its 20 ms.
bursts = {}
n, width = 0, rate // 50
while n < len(samples):
    if abs(samples[n]) > 2000:
        part = samples[n:n + width * 3 // 4]
        crossings = sum(1 for a, b in zip(part, part[1:]) if (a < 0) != (b < 0))
        pitch = crossings / 2 / (len(part) / rate)
        bursts.setdefault(round((pitch - 600) / 100), time_of(n))
        n += rate // 2
    else:
        n += 1
if flashes_only:
    print("flashes", sorted(flashes.items()))
    print("bursts", sorted(bursts.items()))
offsets = [bursts[k] - flashes[k] for k in range(2, 11) if k in flashes and k in bursts]
print("nan %d" % len(offsets) if len(offsets) < 5 else "%+.0f %d" % (1000 * statistics.median(offsets), len(offsets)))
EOF
}

# The application's window stays open after the clip: its script ends it.
echo "wait 14" >"$work/wait.txt"
echo "per clip and player: the median of the runs, then each run's figure with the pairs it rests on"
for clip in "${clips[@]}"; do
  name=${clip%% *}
  ours=() theirs=()
  for run in $(seq "$runs"); do
    capture 128 88 "$work/$name.ffplay.$run.mkv" \
      ffplay -v error -autoexit -noborder -left 0 -top 0 -x 320 -y 240 "$work/$name"
    read -r offset count < <(measure "$work/$name.ffplay.$run.mkv")
    theirs+=("$offset:$count")
    # The player screen's picture lies at 240..560 x 180..420 of the window's place.
    capture 368 268 "$work/$name.tovimar.$run.mkv" "$binary" --script "$work/wait.txt" "$work/$name"
    read -r offset count < <(measure "$work/$name.tovimar.$run.mkv")
    ours+=("$offset:$count")
  done
  python3 - "$name" "${theirs[*]}" "${ours[*]}" <<'EOF'
import statistics, sys
name, theirs, ours = sys.argv[1], sys.argv[2].split(), sys.argv[3].split()
def runs(values):  # "offset:pairs" per run -> (median of the runs that have a figure, the runs shown)
    figures, shown = [], []
    for value in values:
        offset, pairs = value.split(":")
        if offset == "nan":
            shown.append("- (%s)" % pairs)
        else:
            figures.append(float(offset))
            shown.append("%s (%s)" % (offset, pairs))
    return (statistics.median(figures) if figures else float("nan")), "  ".join(shown)
(a, a_runs), (b, b_runs) = runs(theirs), runs(ours)
print("%-30s ffplay  %+5.0f ms: %s" % (name, a, a_runs))
print("%-30s tovimar %+5.0f ms: %s" % ("", b, b_runs))
print("%-30s difference %+5.0f ms" % ("", b - a))
EOF
done
