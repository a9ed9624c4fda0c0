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
# The second peer is FFmpeg's one command with its zscale filter (zimg): the
# clip's matrix, primaries and range in and out, transfer BT.709 in and
# IEC 61966-2-1 (sRGB) out, the chroma brought to 4:4:4 by the Catmull-Rom
# bicubic (b = 0, c = 0.5), no dither, then the output's pixel format and the
# codec and settings the tool uses: FFV1 as above (the tool's default for
# Matroska); the tool's default for MP4, taken to be H.264 8-bit 4:2:0 at
# crf 16, preset medium; ProRes 422 HQ 10-bit (prores_ks) into QuickTime. A
# row whose codec the tool refuses, or whose output is not what the row
# expects (ffprobe says), is skipped with a line saying so. zimg converts the
# samples to 32-bit float for the colour steps (matrix, transfer, matrix
# back) and rounds once to the output's depth; its default tables stand in
# for the curves (agamma). It is no exact peer: it decodes BT.709 as BT.1886's
# display curve (a 2.4 power; FFmpeg 5.1's zscale has no scene-referred
# option), and negative R'G'B' values do not follow the curves (with
# agamma=0 they clip to 0; through the tables a grey 3.7% below black comes
# out 0.5% below it, where the curves give 10.7%), while values above white
# are carried. This compares speed, not output.
#
# The floor (PEERS "floor") is what no conversion can beat: FFmpeg decoding
# the clip alone, plus FFmpeg encoding, with the encoder and settings of the
# row, the very frames the tool hands its encoder, read from a raw file in
# memory (/dev/shm where it exists): the tool's own output taken losslessly
# (raw yuv444p16le frames for FFV1; --codec ffv1 at the row's chroma and
# depth, decoded to raw, for the others). Each whole command on one CPU, as
# the one-CPU rows above; tovrangel / floor beside tovrangel / FFmpeg-zscale.
#
# With VIDEO_BENCH_BEFORE naming another build of the tool (PEERS "before"),
# the tool against it, alternating, on the same rows: every core, and one CPU.
#
# Last, the peak resident memory of both commands on an 8K (7680x4320) clip of
# 5 frames of 10-bit 4:2:0 H.265, FFV1 output.
#
# Usage: bench/video_bench.sh [TOVRANGEL] [RUNS] [PEERS]
#   (default: build/release/tool/tovrangel 5 "colorspace zscale floor memory"; PEERS picks the rows,
#   "before" among them)
# Needs ffmpeg and mate-backgrounds (scripts/setup --bench installs both);
# VIDEO_BENCH_PHOTO names another photograph (2560x1600 or larger) to pan over.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/pairs.sh
tool=$(realpath "${1:-build/release/tool/tovrangel}")
runs=${2:-5}
peers=${3:-colorspace zscale floor memory}
photo=${VIDEO_BENCH_PHOTO:-/usr/share/backgrounds/mate/nature/LadyBird.jpg}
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
[[ $peers != *memory* ]] || ff -loop 1 -framerate 25 -i "$photo" \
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

# The zscale peer: FFmpeg's muxer by name, for the output file it writes.
zscale="zscale=primariesin=709:primaries=709:matrixin=709:matrix=709:rangein=limited:range=limited"
zscale+=":transferin=709:transfer=iec61966-2-1:filter=bicubic:param_a=0:param_b=0.5:dither=none"
zscale_run() {  # in out pix_fmt container codec options...
  "${pin[@]}" ffmpeg -hide_banner -v error -nostdin -y ${threads:+-threads "$threads"} -i "$1" \
    ${threads:+-filter_threads "$threads"} -vf "$zscale,format=$3" ${threads:+-threads "$threads"} "${@:5}" \
    -pix_fmt "$3" -f "$4" "$2"
}
mp4_crf=16
zs_ffv1() { zscale_run "$1" "${2:-/dev/null}" yuv444p16le matroska "${ffv1[@]}"; }
tool_mp4() { tool_run "$1" "${2:-$work/tool.mp4}"; }
zs_mp4() { zscale_run "$1" "${2:-$work/ffmpeg.mp4}" yuv420p mp4 -c:v libx264 -crf "$mp4_crf" -preset "$preset"; }
tool_prores() { tool_run "$1" "${2:-$work/tool.mov}" --codec prores; }
zs_prores() { zscale_run "$1" "${2:-$work/ffmpeg.mov}" yuv422p10le mov -c:v prores_ks -profile:v hq; }

# Whether the tool writes what a zscale row expects: codec, profile and pixel
# format as ffprobe names them; says why not, for the row to be skipped.
tool_writes() {  # row extension codec,profile,pix_fmt
  local out="$work/probe.${2:-mkv}" got
  if ! "tool_$1" "$work/short.mp4" "$out" 2>"$work/refused"; then
    echo "skipped ($1): the tool refuses: $(head -1 "$work/refused")"
    return 1
  fi
  got=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,pix_fmt,profile -of csv=p=0 "$out")
  if [[ $got != "$3" ]]; then
    echo "skipped ($1): the tool writes $got, the row expects $3"
    return 1
  fi
}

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
for row in ffv1 mp4 prores; do
  eval "tool_${row}_all() { all tool_$row; }; zs_${row}_all() { all zs_$row; }"
  eval "tool_${row}_one() { one_cpu tool_$row; }; zs_${row}_one() { one_cpu zs_$row; }"
done

machine "$tool"
echo "clips: 1920x1080 H.264 4:2:0 8-bit, 100 frames (every core) and 25 (one CPU: taskset -c 0 on the whole" \
  "process, one thread); H.264 output: crf $crf, preset $preset"
pair_header
if [[ $peers == *colorspace* ]]; then
  pair "FFV1, every core: tovrangel / FFmpeg" tool_ffv1_all ffmpeg_ffv1_all
  pair "H.264, every core: tovrangel / FFmpeg" tool_h264_all ffmpeg_h264_all
  pair "FFV1, one CPU: tovrangel / FFmpeg" tool_ffv1_one ffmpeg_ffv1_one
  pair "H.264, one CPU: tovrangel / FFmpeg" tool_h264_one ffmpeg_h264_one
  tool_ffv1 "$work/short.mp4" "$work/tool.mkv"
  ffmpeg_ffv1 "$work/short.mp4" "$work/ffmpeg.mkv"
  echo "FFV1 of the 25 frames: tovrangel $(($(stat -c %s "$work/tool.mkv") >> 20)) MiB," \
    "FFmpeg $(($(stat -c %s "$work/ffmpeg.mkv") >> 20)) MiB"
fi
if [[ $peers == *zscale* ]]; then
  zscale_rows=("ffv1 mkv ffv1,unknown,yuv444p16le FFV1 16-bit 4:4:4"
    "mp4 mp4 h264,High,yuv420p MP4 default, H.264 4:2:0 crf $mp4_crf"
    "prores mov prores,HQ,yuv422p10le ProRes 422 HQ")
  for z in "${zscale_rows[@]}"; do
    read -r row extension expected title <<<"$z"
    tool_writes "$row" "$extension" "$expected" || continue
    pair "$title, every core: tovrangel / FFmpeg-zscale" "tool_${row}_all" "zs_${row}_all"
    pair "$title, one CPU: tovrangel / FFmpeg-zscale" "tool_${row}_one" "zs_${row}_one"
  done
  tool_ffv1 "$work/short.mp4" "$work/tool.mkv"
  zs_ffv1 "$work/short.mp4" "$work/zscale.mkv"
  echo "FFV1 of the 25 frames: tovrangel $(($(stat -c %s "$work/tool.mkv") >> 20)) MiB," \
    "FFmpeg-zscale $(($(stat -c %s "$work/zscale.mkv") >> 20)) MiB"
fi

if [[ $peers == *floor* ]]; then
  shm=$work
  if [[ -d /dev/shm && -w /dev/shm ]]; then
    shm=$(mktemp -d /dev/shm/video-bench.XXXXXX)
    trap 'rm -rf "$work" "$shm"' EXIT
  fi
  # The tool's frames for a row as raw ones: row pix_fmt chroma depth.
  raw_frames() {
    if [[ $1 == ffv1 ]]; then
      "$tool" -q "$work/short.mp4" "$shm/ffv1.yuv" 2>/dev/null  # its note says what the frames are
    else
      "$tool" -q --codec ffv1 --chroma "$3" --depth "$4" "$work/short.mp4" "$work/lossless.mkv"
      ff -i "$work/lossless.mkv" -f rawvideo -pix_fmt "$2" "$shm/$1.yuv"
      rm -f "$work/lossless.mkv"
    fi
  }
  decode_alone() { taskset -c 0 ffmpeg -hide_banner -v error -nostdin -threads 1 -i "$work/short.mp4" -f null -; }
  encode_raw() {  # row pix_fmt container options...
    taskset -c 0 ffmpeg -hide_banner -v error -nostdin -y -f rawvideo -pix_fmt "$2" -s 1920x1080 -r 25 \
      -i "$shm/$1.yuv" -threads 1 "${@:4}" -pix_fmt "$2" -f "$3" "$work/floor.$3"
  }
  encode_ffv1() { encode_raw ffv1 yuv444p16le matroska "${ffv1[@]}"; }
  encode_mp4() { encode_raw mp4 yuv420p mp4 -c:v libx264 -crf "$mp4_crf" -preset "$preset"; }
  encode_prores() { encode_raw prores yuv422p10le mov -c:v prores_ks -profile:v hq; }
  for row in ffv1 mp4 prores; do eval "floor_$row() { decode_alone; encode_$row; }"; done
  floor_rows=("ffv1 yuv444p16le 444 16 FFV1 16-bit 4:4:4" "mp4 yuv420p 420 8 MP4 default" "prores yuv422p10le 422 10 ProRes 422 HQ")
  for f in "${floor_rows[@]}"; do
    read -r row pix_fmt chroma depth title <<<"$f"
    raw_frames "$row" "$pix_fmt" "$chroma" "$depth"
    pair "$title, one CPU: tovrangel / floor" "tool_${row}_one" "floor_$row"
    echo "  the floor's parts, once each: decode $(seconds decode_alone) s, encode $(seconds "encode_$row") s"
    rm -f "$shm/$row.yuv"
  done
fi

if [[ $peers == *before* ]]; then
  before=$(realpath "${VIDEO_BENCH_BEFORE:?VIDEO_BENCH_BEFORE names the build to compare with}")
  for row in ffv1 mp4 prores; do
    eval "before_${row}_all() { local tool=\$before; tool_${row}_all; }"
    eval "before_${row}_one() { local tool=\$before; tool_${row}_one; }"
  done
  pair "MP4 default, every core: tovrangel / before" tool_mp4_all before_mp4_all
  pair "MP4 default, one CPU: tovrangel / before" tool_mp4_one before_mp4_one
  pair "ProRes 422 HQ, every core: tovrangel / before" tool_prores_all before_prores_all
  pair "ProRes 422 HQ, one CPU: tovrangel / before" tool_prores_one before_prores_one
  pair "FFV1 16-bit 4:4:4, one CPU: tovrangel / before" tool_ffv1_one before_ffv1_one
fi

if [[ $peers == *memory* ]]; then
  peak() { local pin=(/usr/bin/time -f %M -o "$work/rss"); "$@" "$work/8k.mkv"; echo $(($(tail -1 "$work/rss") >> 10)); }
  echo "peak RSS, 7680x4320, 5 frames of 10-bit 4:2:0 H.265 to FFV1, every core:" \
    "tovrangel $(peak tool_ffv1) MiB, FFmpeg $(peak ffmpeg_ffv1) MiB"
fi
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
