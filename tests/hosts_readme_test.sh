#!/usr/bin/env bash
# The README's lines for other programs ("In other programs"), each as written
# in a clean shell (env -i), whose home holds the plug-ins where each host
# looks for a user's own: ~/.local/share/gstreamer-1.0/plugins and
# ~/.frei0r-1/lib. Each line turns a second of BT.709 H.264 into out.mp4,
# every frame there, tagged with sRGB's transfer, and lighter on average by
# what the curves make of the pattern (about 4 codes of 8-bit luma), so that a
# host that left the filter out fails.
# Usage: hosts_readme_test.sh README TOOL ELEMENT FREI0R_FILTER WORKDIR
# (HOST_ENV: variables each host is started with, such as the sanitizers' runtime)
set -euo pipefail
readme=$1 tool=$2 element=$3 filter=$4 work=$5
rm -rf "$work"
home=$work/home
mkdir -p "$home/.local/share/gstreamer-1.0/plugins" "$home/.frei0r-1/lib" "$work/bin"
cp "$element" "$home/.local/share/gstreamer-1.0/plugins/"
cp "$filter" "$home/.frei0r-1/lib/"
ln -s "$tool" "$work/bin/tovrangel"
for program in gst-launch-1.0 melt; do
  command -v $program >/dev/null || { echo "SKIPPED: $program is not installed (scripts/setup --test)"; exit 77; }
done

ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 \
  -f lavfi -i sine=duration=1 -c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 \
  -color_trc bt709 -color_range tv -c:a aac "$work/in.mp4"

mean_luma() {
  ffmpeg -hide_banner -loglevel error -nostdin -i "$1" -vf signalstats,metadata=print:file=- -f null - |
    awk -F= '/signalstats.YAVG/ { sum += $2; n++ } END { printf "%.2f", sum / n }'
}
in_luma=$(mean_luma "$work/in.mp4")

# Each command of the block, its continued lines joined.
mapfile -t lines < <(awk '/^## In other programs/ { in_section = 1 }
  in_section && /^```sh/ { in_block = 1; next }
  in_block && /^```/ { exit }
  in_block && sub(/\\$/, "") { command = command $0; next }
  in_block { print command $0; command = "" }' "$readme")
((${#lines[@]} == 5)) || { echo "FAILED: expected the README's five lines, found ${#lines[@]}"; exit 1; }
n=0
for line in "${lines[@]}"; do
  n=$((n + 1))
  dir=$work/line$n
  mkdir -p "$dir"
  cp "$work/in.mp4" "$dir/"
  # shellcheck disable=SC2086  # HOST_ENV is words
  if ! (cd "$dir" && env -i HOME="$home" PATH="$work/bin:/usr/bin:/bin" ${HOST_ENV:-} bash -c "$line" \
        </dev/null >log.txt 2>&1); then
    echo "FAILED: $line"
    cat "$dir/log.txt"
    exit 1
  fi
  probe=$(ffprobe -v error -select_streams v:0 -count_frames \
    -show_entries stream=nb_read_frames,color_transfer -of default=noprint_wrappers=1 "$dir/out.mp4")
  out_luma=$(mean_luma "$dir/out.mp4")
  if [[ $probe != *nb_read_frames=25* || $probe != *color_transfer=iec61966-2-1* ]] ||
     ! awk -v a="$in_luma" -v b="$out_luma" 'BEGIN { exit !(b - a > 2) }'; then
    echo "FAILED: $line"
    echo "out.mp4: $probe, mean luma $out_luma against $in_luma in"
    exit 1
  fi
  echo "works: $line"
done
