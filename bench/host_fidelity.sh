#!/usr/bin/env bash
# What a frei0r host's own conversion costs: 8-bit BT.709 Y'CbCr 4:2:0 through
# FFmpeg's frei0r filter (the host makes 8-bit R'G'B'A of it, clipped, and
# Y'CbCr again after: the README's line) against the tovrangel command's exact
# route to the same format, on three 1280x720 frames: a flat colour; FFmpeg's
# testsrc2 pattern, within the nominal range but full of sharp colour edges;
# and one that sweeps luma over every code (1 to 254) and the colour
# differences over theirs, beyond black, white and the R'G'B' cube. For each: the largest and mean difference per plane in
# 8-bit codes, and the share of samples outside the nominal range (signalstats'
# BRNG) in the input and each output. Then how many of the 256 codes of an
# 8-bit component stay apart through the curves, rounded once.
# Usage: bench/host_fidelity.sh [RELEASE_BUILD_DIR]   (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
tool=$build/tool/tovrangel
export FREI0R_PATH=$build/tool/frei0r/
[[ -x $tool && -f $FREI0R_PATH/tovrangel.so ]] || { echo "no $tool or frei0r filter: build the release first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
tags=(-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv)

# The largest and mean of each plane of |a - b|, and BRNG of a frame.
stats() {  # filtergraph on [0] (and [1])
  ff "${@:2}" -lavfi "$1,signalstats=stat=brng,metadata=print:file=-" -f null - |
    sed -n 's/.*lavfi\.signalstats\.\([A-Z]*\)=\(.*\)/\1 \2/p'
}
value() { awk -v k="$2" '$1 == k { print $2 }' <<<"$1"; }

printf '%-10s | %-30s | %-30s | %s\n' frame "largest difference Y' Cb Cr" "mean difference Y' Cb Cr" \
  "outside the range: in, exact, frei0r"
for frame in flat testsrc2 sweep; do
  case $frame in
    flat) source="color=c=0x5080a0:size=1280x720:rate=1" ;;
    testsrc2) source="testsrc2=size=1280x720:rate=1" ;;
    sweep) source="nullsrc=size=1280x720:rate=1,format=yuv420p,geq=lum='1+253*X/W':cb='1+253*Y/H':cr='254-253*mod(X*7,W)/W'" ;;
  esac
  ff -f lavfi -i "$source" -frames:v 1 -pix_fmt yuv420p -c:v ffv1 "${tags[@]}" in.mkv
  "$tool" -q in.mkv exact.mkv --codec ffv1 --chroma 420 --depth 8 2>/dev/null
  ff -i in.mkv -vf frei0r=tovrangel,scale=out_color_matrix=bt709,format=yuv420p -colorspace bt709 -c:v ffv1 frei0r.mkv
  difference=$(stats "[0][1]blend=all_mode=difference" -i exact.mkv -i frei0r.mkv)
  largest=$(printf '%s %s %s' "$(value "$difference" YMAX)" "$(value "$difference" UMAX)" "$(value "$difference" VMAX)")
  mean=$(printf '%s %s %s' "$(value "$difference" YAVG)" "$(value "$difference" UAVG)" "$(value "$difference" VAVG)")
  brng() { value "$(stats null -i "$1")" BRNG; }
  printf '%-10s | %-30s | %-30s | %s\n' "$frame" "$largest" "$mean" "$(brng in.mkv) $(brng exact.mkv) $(brng frei0r.mkv)"
done

# Every 8-bit code of a component through the curves, rounded once.
ff -f lavfi -i "nullsrc=size=256x1,format=gray,geq=lum='X'" -frames:v 1 ramp.png
"$tool" -q ramp.png ramp-out.png
ff -i ramp-out.png -f rawvideo -pix_fmt gray ramp-out.raw
echo "8-bit codes that stay apart through the curves: $(od -An -v -tu1 -w1 ramp-out.raw | sort -u | wc -l) of 256"
