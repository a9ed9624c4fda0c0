#!/usr/bin/env bash
# Which players read each output the tool writes by default: every OUT kind
# from a small H.264 clip, decoded to the end by FFmpeg (what ffplay and the
# players built on FFmpeg's libraries use) and by GStreamer (the desktop's own
# player on many Linux systems: decodebin, then videoconvert to 8-bit 4:2:0,
# as a video sink asks), and the same for FFmpeg's own file of that codec, so
# that a failure shows whether it is the file's or the player's.
#
#   bench/players.sh [TOOL]     TOOL: build/release/tool/tovrangel by default
#
# Needs ffmpeg and gst-launch-1.0 with the good, bad and libav plugins
# (scripts/setup --bench). Not a test: what a player takes changes with its
# version, and this says what the installed ones do.
set -euo pipefail
tool=$(realpath "${1:-build/release/tool/tovrangel}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

ffmpeg -hide_banner -v error -nostdin -y -f lavfi -i testsrc2=size=256x128:rate=25:duration=0.4 \
  -c:v libx264 in.mp4

ffmpeg_reads() { ffmpeg -hide_banner -v error -nostdin -i "$1" -f null - >/dev/null 2>&1; }
gst_reads() {
  timeout 120 gst-launch-1.0 -q uridecodebin uri="file://$work/$1" ! videoconvert ! video/x-raw,format=I420 \
    ! fakesink >/dev/null 2>&1
}
verdict() { "$@" && echo yes || echo no; }

printf '| OUT | tool options | codec written | FFmpeg %s | GStreamer %s | FFmpeg'"'"'s own file, GStreamer |\n' \
  "$(ffmpeg -version | sed -n '1s/ffmpeg version \([^ ]*\).*/\1/p')" \
  "$(gst-launch-1.0 --version | sed -n 's/GStreamer \(.*\)/\1/p')"
printf '|---|---|---|---|---|---|\n'
row() {  # out, tool options, FFmpeg's options for its own file of that codec
  local out=$1 options=$2 own=$3
  "$tool" -q $options in.mp4 "$out" 2>/dev/null
  local codec
  codec=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,pix_fmt -of csv=p=0 "$out" | head -n 1)
  ffmpeg -hide_banner -v error -nostdin -y -i in.mp4 $own "own-$out" >/dev/null 2>&1
  printf '| %s | %s | %s | %s | %s | %s |\n' "$out" "${options:--}" "$codec" "$(verdict ffmpeg_reads "$out")" \
    "$(verdict gst_reads "$out")" "$(verdict gst_reads "own-$out")"
}
row out.mkv "" "-c:v ffv1 -pix_fmt yuv444p16le"
row out8.mkv "--codec ffv1 --depth 8" "-c:v ffv1 -pix_fmt yuv444p"
row out.mp4 "" "-c:v libx264"
row out.mov "" "-c:v libx264"
row prores.mov "--codec prores" "-c:v prores_ks -profile:v 3"
row dnxhr.mov "--codec dnxhr" "-c:v dnxhd -profile:v dnxhr_hqx -pix_fmt yuv422p10le"
row ffvhuff.mkv "--codec ffvhuff" "-c:v ffvhuff -pix_fmt yuv444p16le"
row out.webm "--codec vp9" "-c:v libvpx-vp9 -c:a libopus"
row h265.mp4 "--codec h265" "-c:v libx265 -tag:v hvc1"
row out.ts "" "-c:v libx264"
