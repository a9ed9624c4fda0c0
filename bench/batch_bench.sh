#!/usr/bin/env bash
# What `tovrangel batch` costs against the same files converted one process
# after another, the same options, into a fresh folder each time: 24 short
# clips (320x240, 10 frames), where each process's start (loading the video
# module) weighs, and 6 longer ones (1280x720, 40 frames), where the
# conversion does. Wall time of the whole command, in alternating pairs.
# Usage: bench/batch_bench.sh [RELEASE_BUILD_DIR] [RUNS]   (default: build/release 5)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$PWD/${1:-build/release}/tool/tovrangel
runs=${2:-5}
[[ -x $tool ]] || { echo "no $tool: build the release first" >&2; exit 1; }
source bench/pairs.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

clips() {  # folder count WxH frames
  mkdir "$1"
  for ((i = 1; i <= $2; ++i)); do
    ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i "testsrc2=size=$3:rate=25" -frames:v "$4" \
      -c:v libx264 -pix_fmt yuv420p "$1/clip$i.mp4"
  done
}
clips short 24 320x240 10
clips long 6 1280x720 40

batch() { rm -rf out && "$tool" batch -q --out-dir out --ext .mkv "$folder"/*.mp4 2>/dev/null; }
one_by_one() {
  rm -rf out && mkdir out
  local f name
  for f in "$folder"/*.mp4; do
    name=$(basename "$f" .mp4)
    "$tool" -q "$f" "out/$name.mkv" 2>/dev/null
  done
}

machine "$tool"
pair_header
folder=short
pair "24 clips 320x240, 10 frames: batch against one process each" batch one_by_one
folder=long
pair "6 clips 1280x720, 40 frames: batch against one process each" batch one_by_one
