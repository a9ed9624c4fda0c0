#!/usr/bin/env bash
# A video stream through FFmpeg, tovrangel and FFmpeg again, as the README
# shows it, on a few small frames; and FFmpeg's own PNG files through the tool.
# Usage: ffmpeg_pipe_test.sh TOOL WORKDIR
set -euo pipefail
tool=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
size=64x48
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# Three frames of a test pattern with colour, as 16-bit Y'CbCr 4:4:4.
ff -f lavfi -i "testsrc2=size=$size:rate=10" -frames:v 3 -f rawvideo -pix_fmt yuv444p16le frames.yuv

# The pipe, encoded losslessly so that what came out of the tool can be checked.
ff -f lavfi -i "testsrc2=size=$size:rate=10" -frames:v 3 -f rawvideo -pix_fmt yuv444p16le - |
  "$tool" --size $size --format yuv444p16le - - |
  ff -f rawvideo -pix_fmt yuv444p16le -s $size -r 10 -i - -c:v ffv1 out.mkv
ff -i out.mkv -f rawvideo -pix_fmt yuv444p16le decoded.yuv

"$tool" --size $size --format yuv444p16le frames.yuv direct.yuv
cmp direct.yuv decoded.yuv
cmp -s frames.yuv direct.yuv && { echo "FAILED: the tool left the frames unchanged"; exit 1; }
echo "3 frames of $size through ffmpeg | tovrangel | ffmpeg: identical to the tool's own output"

# FFmpeg's PNG, 16-bit: the tool reads and writes it as FFmpeg does.
ff -f lavfi -i "testsrc2=size=$size" -frames:v 1 -pix_fmt rgb48le -f rawvideo frame.rgb
ff -f rawvideo -pix_fmt rgb48le -s $size -i frame.rgb -frames:v 1 -pix_fmt rgb48be frame.png
"$tool" frame.png frame-out.png
"$tool" --size $size --format rgb48le frame.rgb direct.rgb
ff -i frame-out.png -f rawvideo -pix_fmt rgb48le frame-out.rgb
cmp direct.rgb frame-out.rgb
echo "a 16-bit PNG written by ffmpeg: the same result as the raw frame"
