#!/usr/bin/env bash
# Whole-command figures for raw 1920x1080 rgb48le streams, each pair timed
# side by side, A, B, A, B..., and given as medians of the per-pair ratios.
# "One thread" is the tool's --threads 1 and FFmpeg's -threads 1
# -filter_threads 1; "one CPU" is that, with the whole process of each pinned
# to CPU 0 by taskset.
#
#   1. tovrangel, one thread, 8 frames from a file to a pipe, against FFmpeg
#      doing the same job with its colorspace filter (BT.709 to sRGB transfer,
#      12-bit 4:4:4, no dither), one thread: rgb48le in, rgb48le out.
#   2. The same pair on one CPU.
#   3. The same tovrangel run against FFmpeg's colorspace filter alone, given
#      the frames already in 12-bit 4:4:4 and writing them so, one thread.
#   4. tovrangel on every core, converting 8 frames a core, against as many
#      independent one-thread tovrangel processes converting 8 frames each at
#      once (the machine's own capacity for work that shares nothing); every
#      process on both sides writes to a pipe of its own that is drained.
#   5. Large frames on every core: as many 3840x2160 frames as cores, in one
#      tovrangel process, against as many independent one-thread tovrangel
#      processes converting one frame each at once, for yc (the built-in demo
#      frame tiled 6x6), rgb48le and yuv444p16le (testsrc2); every process
#      writes to a pipe of its own that is drained. Here the frames' memory
#      counts: each process takes a frame's pages once, the one process a few
#      frames' worth.
#
# Usage: bench/stream_bench.sh [TOVRANGEL] [RUNS] [ROWS]
#   (default: build/release/tool/tovrangel 5 all; ROWS "large" gives only 5.)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/pairs.sh
tool=$(realpath "${1:-build/release/tool/tovrangel}")
runs=${2:-5}
rows=${3:-all}
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -hide_banner -v error -nostdin "$@"; }
ff -f lavfi -i "testsrc2=size=1920x1080:rate=25,format=rgb48le" -frames:v 8 -f rawvideo "$work/frames.rgb"
ff -f rawvideo -pix_fmt rgb48le -s 1920x1080 -i "$work/frames.rgb" \
  -vf scale=out_color_matrix=bt709:out_range=pc -pix_fmt yuv444p12le -f rawvideo "$work/frames.yuv"
for ((i = 0; i < cores; ++i)); do cat "$work/frames.rgb"; done >"$work/many.rgb"

# The commands, each writing to a pipe that is drained; the one-thread ones
# take a command to run them with (taskset).
tovrangel_one() { "$@" "$tool" -q --threads 1 --size 1920x1080 --format rgb48le "$work/frames.rgb" - | cat >/dev/null; }
tovrangel_one_cpu() { tovrangel_one taskset -c 0; }
ffmpeg_rgb() {
  "$@" ffmpeg -hide_banner -v error -nostdin -threads 1 -filter_threads 1 \
    -f rawvideo -pix_fmt rgb48le -s 1920x1080 -i "$work/frames.rgb" \
    -vf "scale=out_color_matrix=bt709:out_range=pc,format=yuv444p12,colorspace=iall=bt709:irange=pc:all=bt709:range=pc:trc=srgb:format=yuv444p12:dither=none,scale=in_color_matrix=bt709:in_range=pc,format=rgb48le" \
    -f rawvideo - | cat >/dev/null
}
ffmpeg_rgb_one_cpu() { ffmpeg_rgb taskset -c 0; }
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

# Large frames: $cores of 3840x2160 in one file a format, and one of them alone.
large=3840x2160
"$tool" demo "$work/demo" >/dev/null
ff -f rawvideo -pix_fmt rgb48le -s 640x360 -i "$work/demo/before.yc" -vf "loop=35:1:0,tile=6x6" -frames:v 1 \
  -f rawvideo -pix_fmt rgb48le "$work/large-one.yc"  # yc's bytes, tiled as if rgb48le, byte for byte
for format in rgb48le yuv444p16le; do
  ff -f lavfi -i "testsrc2=size=$large:rate=25,format=$format" -frames:v 1 -f rawvideo "$work/large-one.$format"
done
for format in yc rgb48le yuv444p16le; do
  for ((i = 0; i < cores; ++i)); do cat "$work/large-one.$format"; done >"$work/large-many.$format"
done
large_all() { "$tool" -q --size $large --format "$format" "$work/large-many.$format" - | cat >/dev/null; }
large_processes() {
  local pids=()
  for ((i = 0; i < cores; ++i)); do
    { "$tool" -q --threads 1 --size $large --format "$format" "$work/large-one.$format" - | cat >/dev/null; } &
    pids+=($!)
  done
  wait "${pids[@]}"
}

machine "$tool"
pair_header
if [[ $rows == all ]]; then
  pair "tovrangel / FFmpeg, one thread, rgb48le in and out" tovrangel_one ffmpeg_rgb
  pair "tovrangel / FFmpeg, one CPU, rgb48le in and out" tovrangel_one_cpu ffmpeg_rgb_one_cpu
  pair "tovrangel / FFmpeg colorspace filter alone, one thread" tovrangel_one ffmpeg_filter
  pair "tovrangel every core, $((8 * cores)) frames / $cores one-thread processes of 8" tovrangel_all processes
fi
for format in yc rgb48le yuv444p16le; do
  pair "$format $large, $cores frames: every core / $cores processes of 1" large_all large_processes
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
