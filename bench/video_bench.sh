#!/usr/bin/env bash
# The tool's one command on a video file against FFmpeg's closest one
# command, timed in alternating pairs and given as medians of the per-pair
# ratios:
#
#   FFmpeg decodes, converts with its colorspace filter from BT.709 to the
#   sRGB transfer (the clip's matrix and range in and out, 4:4:4 at the output
#   depth, or at 12 bits, the filter's deepest, for FFV1's 16, no dither), and
#   encodes with the codec and settings the tool uses: FFV1 yuv444p16le level 3
#   with the tool's 16 slices and slice checksums, or 10-bit 4:4:4 H.264 with
#   the same crf and preset. Both write Matroska to /dev/null through the muxer.
#
# The clip is 1920x1080 8-bit 4:2:0 H.264 at BT.709 limited range, a slow pan
# and zoom over a photograph (mate-backgrounds' LadyBird.jpg: a ladybird on a
# grass blade, sharp detail, soft out-of-focus background, the sensor's own
# noise), so that the decoder, the vector guard and the encoders see footage
# rather than a synthetic pattern. Rows: every core (100 frames), then each
# whole process pinned to one CPU with taskset (25 frames; the tool with
# --threads 1 and FFmpeg with one thread for each codec and the filter graph,
# what FFmpeg picks itself under taskset).
#
# FFmpeg's filter stops at 12 bits, so its FFV1 codes samples whose low 4 bits
# are zero, while the tool's are exact to 16 bits: the script prints both
# files' sizes, since FFV1's time follows the bits it codes.
#
# Last, the peak resident memory of both commands on an 8K (7680x4320) clip of
# 5 frames of 10-bit 4:2:0 H.265, FFV1 output.
#
# Usage: bench/video_bench.sh [TOVRANGEL] [RUNS]   (default: build/release/tool/tovrangel 5)
# Needs ffmpeg and mate-backgrounds (scripts/setup --bench installs both).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/pairs.sh
tool=$(realpath "${1:-build/release/tool/tovrangel}")
runs=${2:-5}
photo=/usr/share/backgrounds/mate/nature/LadyBird.jpg
[[ -f $photo ]] || { echo "video_bench: $photo is missing (scripts/setup --bench installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -hide_banner -v error -nostdin -y "$@"; }
tags=(-color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv)

clip() {  # frames out: a slow pan and zoom over the photograph, 2560x1600, into 1080p
  ff -loop 1 -framerate 25 -i "$photo" \
    -vf "zoompan=z='1+0.002*on':x='(iw-iw/zoom)*on/120':y='(ih-ih/zoom)/2':d=1:s=1920x1080:fps=25,format=yuv420p" \
    -frames:v "$1" -c:v libx264 -crf 18 -preset medium "${tags[@]}" "$2"
}
clip 100 "$work/clip.mp4"
clip 25 "$work/short.mp4"
ff -loop 1 -framerate 25 -i "$photo" \
  -vf "scale=8000:5000,crop=7680:4320:x='40*n':y=340,format=yuv420p10le" -frames:v 5 \
  -c:v libx265 -preset ultrafast -x265-params log-level=error "${tags[@]}" "$work/8k.mkv"

crf=18
preset=medium
space="colorspace=iall=bt709:irange=tv:all=bt709:range=tv:trc=srgb:dither=none"

# The commands; `pin` (empty, or taskset and its CPU) runs the whole process,
# and `threads` (empty, or 1) sets every thread count each command has.
pin=()
threads=""
tool_run() {  # in out options...
  "${pin[@]}" "$tool" -q ${threads:+--threads "$threads"} "${@:3}" "$1" "$2"
}
ffmpeg_run() {  # in out filter options...
  "${pin[@]}" ffmpeg -hide_banner -v error -nostdin -y ${threads:+-threads "$threads"} -i "$1" \
    ${threads:+-filter_threads "$threads"} -vf "$3" ${threads:+-threads "$threads"} "${@:4}" -f matroska "$2"
}
ffv1=(-c:v ffv1 -level 3 -slices 16 -slicecrc 1)
tool_ffv1() { tool_run "$1" "${2:-/dev/null}"; }
ffmpeg_ffv1() { ffmpeg_run "$1" "${2:-/dev/null}" "$space:format=yuv444p12,format=yuv444p16le" "${ffv1[@]}"; }
tool_h264() { tool_run "$1" /dev/null --codec h264 --chroma 444 --depth 10 --crf "$crf" --preset "$preset"; }
ffmpeg_h264() { ffmpeg_run "$1" /dev/null "$space:format=yuv444p10" -c:v libx264 -crf "$crf" -preset "$preset" -pix_fmt yuv444p10le; }

all() { "$@" "$work/clip.mp4"; }
one_cpu() { local pin=(taskset -c 0) threads=1; "$@" "$work/short.mp4"; }
tool_ffv1_all() { all tool_ffv1; }
ffmpeg_ffv1_all() { all ffmpeg_ffv1; }
tool_h264_all() { all tool_h264; }
ffmpeg_h264_all() { all ffmpeg_h264; }
tool_ffv1_one() { one_cpu tool_ffv1; }
ffmpeg_ffv1_one() { one_cpu ffmpeg_ffv1; }
tool_h264_one() { one_cpu tool_h264; }
ffmpeg_h264_one() { one_cpu ffmpeg_h264; }

machine "$tool"
echo "clips: 1920x1080 H.264 4:2:0 8-bit, 100 frames (every core) and 25 (one CPU: taskset -c 0 on the whole" \
  "process, one thread); H.264 output: crf $crf, preset $preset"
pair_header
pair "FFV1, every core: tovrangel / FFmpeg" tool_ffv1_all ffmpeg_ffv1_all
pair "H.264, every core: tovrangel / FFmpeg" tool_h264_all ffmpeg_h264_all
pair "FFV1, one CPU: tovrangel / FFmpeg" tool_ffv1_one ffmpeg_ffv1_one
pair "H.264, one CPU: tovrangel / FFmpeg" tool_h264_one ffmpeg_h264_one

tool_ffv1 "$work/short.mp4" "$work/tool.mkv"
ffmpeg_ffv1 "$work/short.mp4" "$work/ffmpeg.mkv"
echo "FFV1 of the 25 frames: tovrangel $(($(stat -c %s "$work/tool.mkv") >> 20)) MiB," \
  "FFmpeg $(($(stat -c %s "$work/ffmpeg.mkv") >> 20)) MiB"

peak() { local pin=(/usr/bin/time -f %M -o "$work/rss"); "$@" "$work/8k.mkv"; echo $(($(tail -1 "$work/rss") >> 10)); }
echo "peak RSS, 7680x4320, 5 frames of 10-bit 4:2:0 H.265 to FFV1, every core:" \
  "tovrangel $(peak tool_ffv1) MiB, FFmpeg $(peak ffmpeg_ffv1) MiB"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
