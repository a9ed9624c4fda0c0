#!/usr/bin/env bash
# A video file through a pipe as a container, and a video stream through
# FFmpeg, tovrangel and FFmpeg again, as the README shows them, on a few small
# frames; and FFmpeg's own PNG files through the tool.
# Usage: ffmpeg_pipe_test.sh TOOL WORKDIR
set -euo pipefail
tool=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
size=64x48
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# The container pipe: the README's line works, and the video and sound that
# come through it are those of the file converted as it is.
ff -f lavfi -i "testsrc2=size=$size:rate=10:duration=0.5" -f lavfi -i "sine=duration=0.5" \
  -c:v libx264 -colorspace bt709 -color_range tv -c:a aac -shortest in.mp4
ff -i in.mp4 -c:v ffv1 -c:a copy -f nut - | "$tool" - out.mp4 2>/dev/null
[[ $(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 out.mp4 | sort | tr '\n' ' ') == "audio video " ]] ||
  { echo "FAILED: out.mp4 lacks its video or its sound"; exit 1; }
ff -i in.mp4 -c:v ffv1 -c:a copy -f nut - | "$tool" - piped.mkv 2>/dev/null
"$tool" in.mp4 direct.mkv 2>/dev/null
# The same video packets at the same times, the same sound packets (Matroska's
# millisecond times of AAC packets may round either way from NUT's).
packets() { ffprobe -v error -select_streams "$1" -show_entries "packet=$2" -of csv=p=0 "$3"; }
[[ $(packets v pts,size direct.mkv) == $(packets v pts,size piped.mkv) &&
   $(packets a size direct.mkv) == $(packets a size piped.mkv) ]] ||
  { echo "FAILED: the video or the sound differs through the pipe"; exit 1; }
echo "a file through ffmpeg | tovrangel as a container: its video and sound, as the file converted itself"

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
