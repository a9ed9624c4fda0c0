#!/usr/bin/env bash
# Peak resident memory (/usr/bin/time -v's "Maximum resident set size")
# against the budget (--memory), not a test:
#
#   each encoder on 3 frames of 3840x2160 16-bit Y'CbCr 4:4:4 (FFV1 in), at
#   --memory 256M and 1G, on 1 and 8 threads; a frame too large for the budget
#   is refused, and the row says so;
#   the other streams' packets held while the video waits: a 64x48 H.264 whose
#   video pauses for 60 s while 7.1 192 kHz PCM goes on, one whose video ends
#   after 1 s of 61, 1 million one-sample packets of 8-bit PCM after the
#   video's end (AVI), and 60 s of them (2.9 million) before its first frame
#   (Matroska), each at --memory 256M.
#
# Usage: bench/memory_bench.sh [TOVRANGEL]   (default: build/release/tool/tovrangel)
# Needs ffmpeg and time (scripts/setup --bench installs both). Prints a
# Markdown table: the input, the encoder, the threads, the budget, the peak in
# MiB and the peak less the budget.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(realpath "${1:-build/release/tool/tovrangel}")
[[ -x /usr/bin/time ]] || { echo "memory_bench: /usr/bin/time is missing (scripts/setup --bench installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -hide_banner -v error -nostdin -y "$@"; }

ff -f lavfi -i testsrc2=size=3840x2160:rate=25:duration=0.12 -pix_fmt yuv444p16le -c:v ffv1 "$work/4k.mkv"
pcm71='pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0'
ff -f lavfi -i "testsrc2=size=64x48:rate=25:duration=2,setpts='if(gte(N,25),PTS+60/TB,PTS)'" \
  -f lavfi -i "sine=sample_rate=192000:duration=62,$pcm71" -fps_mode passthrough -c:v libx264 -pix_fmt yuv420p \
  -c:a pcm_s32le "$work/pause.mkv"
ff -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i "sine=sample_rate=192000:duration=61,$pcm71" \
  -c:v libx264 -pix_fmt yuv420p -c:a pcm_s32le "$work/end.mov"
ff -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i sine=sample_rate=48000:duration=21,asetnsamples=n=1 \
  -c:v libx264 -pix_fmt yuv420p -c:a pcm_u8 "$work/tiny.avi"
ff -itsoffset 60 -f lavfi -i testsrc2=size=64x48:rate=25:duration=1 \
  -f lavfi -i sine=sample_rate=48000:duration=61,asetnsamples=n=1 -c:v libx264 -pix_fmt yuv420p -c:a pcm_u8 \
  "$work/early.mkv"

budget_mib() { case $1 in *G) echo $((${1%G} * 1024)) ;; *M) echo "${1%M}" ;; esac; }

row() {  # label codec threads budget input output
  local peak status=ok
  if ! /usr/bin/time -v -o "$work/time" "$tool" -q --codec "$2" --threads "$3" --memory "$4" "$5" "$work/$6" \
    2>"$work/err"; then
    status="refused: $(grep -o 'take at least [^,]*\|memory ran out\|cannot .*' "$work/err" | head -n 1)"
  fi
  peak=$(($(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time") / 1024))
  echo "| $1 | $2 | $3 | $4 | $peak | $((peak - $(budget_mib "$4"))) | $status |"
  rm -f "$work/$6"
}

echo "| input | encoder | threads | --memory | peak MiB | peak - budget | |"
echo "|---|---|---|---|---|---|---|"
for codec in ffv1 ffvhuff prores dnxhr h264 h265 vp9; do
  case $codec in prores | dnxhr) out=out.mov ;; *) out=out.mkv ;; esac
  for memory in 256M 1G; do
    for threads in 1 8; do row "4K 16-bit 4:4:4" "$codec" "$threads" "$memory" "$work/4k.mkv" "$out"; done
  done
done
row "60 s pause, 7.1 PCM" ffv1 8 256M "$work/pause.mkv" out.mkv
row "video ends at 1 s of 61" ffv1 8 256M "$work/end.mov" out.mkv
row "1 M one-sample packets" ffv1 8 256M "$work/tiny.avi" out.mkv
row "2.9 M one-sample packets before the video" ffv1 8 256M "$work/early.mkv" out.mkv
