#!/usr/bin/env bash
# Whole-command figures for raw 1920x1080 rgb48le streams, each pair timed
# side by side, run after run, and given as medians of the per-pair ratios:
#
#   1. tovrangel on one thread, 8 frames from a file to a pipe, against FFmpeg
#      doing the same job with its colorspace filter (BT.709 to sRGB transfer,
#      12-bit 4:4:4, no dither, one thread): rgb48le in, rgb48le out.
#   2. The same tovrangel run against FFmpeg's colorspace filter alone, given
#      the frames already in 12-bit 4:4:4 and writing them so.
#   3. tovrangel on every core, converting 8 frames a core, against as many
#      one-thread tovrangel processes converting 8 frames each at once: the
#      machine's own capacity for work that shares nothing.
#
# Usage: bench/stream_bench.sh [TOVRANGEL] [RUNS]   (default: build/release/tool/tovrangel 5)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-build/release/tool/tovrangel}")
runs=${2:-5}
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -hide_banner -v error -nostdin "$@"; }
ff -f lavfi -i "testsrc2=size=1920x1080:rate=25,format=rgb48le" -frames:v 8 -f rawvideo "$work/frames.rgb"
ff -f rawvideo -pix_fmt rgb48le -s 1920x1080 -i "$work/frames.rgb" \
  -vf scale=out_color_matrix=bt709:out_range=pc -pix_fmt yuv444p12le -f rawvideo "$work/frames.yuv"
for ((i = 0; i < cores; ++i)); do cat "$work/frames.rgb"; done >"$work/many.rgb"

# The commands, each writing to a pipe that is drained.
tovrangel_one() { "$tool" -q --threads 1 --size 1920x1080 --format rgb48le "$work/frames.rgb" - | cat >/dev/null; }
ffmpeg_rgb() {
  ff -threads 1 -filter_threads 1 -f rawvideo -pix_fmt rgb48le -s 1920x1080 -i "$work/frames.rgb" \
    -vf "scale=out_color_matrix=bt709:out_range=pc,format=yuv444p12,colorspace=iall=bt709:irange=pc:all=bt709:range=pc:trc=srgb:format=yuv444p12:dither=none,scale=in_color_matrix=bt709:in_range=pc,format=rgb48le" \
    -f rawvideo - | cat >/dev/null
}
ffmpeg_filter() {
  ff -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv444p12le -s 1920x1080 -color_range pc -colorspace bt709 \
    -color_primaries bt709 -color_trc bt709 -i "$work/frames.yuv" \
    -vf "colorspace=all=bt709:range=pc:trc=srgb:format=yuv444p12:dither=none" -f rawvideo - | cat >/dev/null
}
tovrangel_all() { "$tool" -q --size 1920x1080 --format rgb48le "$work/many.rgb" - | cat >/dev/null; }
processes() {
  local pids=()
  for ((i = 0; i < cores; ++i)); do tovrangel_one & pids+=($!); done
  wait "${pids[@]}"
}

seconds() {  # command: prints its wall time in seconds
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

pair() {  # name A B: runs A and B in turn, RUNS times each after one warm-up of both
  local name=$1 a=$2 b=$3 ta tb ratios="" as="" bs=""
  "$a"; "$b"
  for ((r = 0; r < runs; ++r)); do
    ta=$(seconds "$a")
    tb=$(seconds "$b")
    as+="$ta"$'\n'
    bs+="$tb"$'\n'
    ratios+=$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.4f", a / b }')$'\n'
  done
  printf '%-58s %8.3f s %8.3f s %8.3f\n' "$name" "$(median <<<"$as")" "$(median <<<"$bs")" "$(median <<<"$ratios")"
}

grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'
echo "$cores cores; $("$tool" --version); $runs runs a pair, medians"
printf '%-58s %10s %10s %8s\n' "A against B" "A" "B" "A / B"
pair "tovrangel 1 thread / FFmpeg, rgb48le in and out" tovrangel_one ffmpeg_rgb
pair "tovrangel 1 thread / FFmpeg colorspace filter alone" tovrangel_one ffmpeg_filter
pair "tovrangel $cores threads, $((8 * cores)) frames / $cores processes of 8" tovrangel_all processes
