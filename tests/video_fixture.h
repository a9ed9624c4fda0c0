// Video files through the tovrangel program: clips that FFmpeg makes and
// reads back, and the curves on the exact input worked out on their own.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool_fixture.h"

namespace tovrangel {

inline constexpr const char* kSize = "64x48";
inline constexpr int kFrames = 6;

// A clip with sound, and how its video is declared.
struct Clip {
  const char* name;
  const char* encode;
};

class VideoTest : public ToolTest {
 protected:
  void MakeClip(const Clip& clip, const std::string& size = kSize) {
    WriteFile(dir_ / "subtitles.srt",
              "1\n00:00:00,100 --> 00:00:00,400\nHello\n\n2\n00:00:00,400 --> 00:00:00,500\nagain\n");
    const bool subtitles = std::string(clip.encode).find("-c:s") != std::string::npos;
    Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=" + size + ":rate=10:duration=0.6" +
          " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.6" + (subtitles ? " -i subtitles.srt" : "") +
          " -map 0 -map 1" + (subtitles ? " -map 2" : "") + " -vf setsar=4/3 " + clip.encode + " " + clip.name);
  }

  // Raw frames of `format` (FFmpeg's name) as a lossless FFV1 clip, with the
  // given colour options.
  void EncodeRaw(const std::string& raw, const std::string& format, const std::string& size, const std::string& tags,
                 const std::string& out) {
    Shell(std::string(kFfmpeg) + "-f rawvideo -pix_fmt " + format + " -s " + size + " -r 10 -i " + raw +
          " -c:v ffv1 " + tags + " " + out);
  }

  // The frames of `file` as raw `format`, which should be the file's own, so
  // that FFmpeg converts nothing.
  std::string DecodeRaw(const std::string& file, const std::string& format) {
    Shell(std::string(kFfmpeg) + "-i " + file + " -f rawvideo -pix_fmt " + format + " decoded.raw");
    return ReadFile(dir_ / "decoded.raw");
  }

  std::string Probe(const std::string& file, const std::string& what) {
    return Shell("ffprobe -v error " + what + " -of default=noprint_wrappers=1 " + file);
  }

  // Times of the first stream of `kind` (v, a, s), from its packets or frames.
  std::vector<double> Times(const std::string& file, const std::string& kind, const std::string& entry) {
    std::istringstream lines(Shell("ffprobe -v error -select_streams " + kind + ":0 -show_entries " + entry +
                                   "=pts_time -of csv=p=0 " + file));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) times.push_back(std::atof(line.c_str()));  // side data adds empty lines
    }
    return times;
  }

  // The MD5 of each packet's payload. Side data is left out: MP4 keeps AAC's
  // priming as side data of a packet, Matroska in its track header.
  std::vector<std::string> PacketHashes(const std::string& file, const std::string& kind) {
    std::istringstream words(Shell("ffprobe -v error -select_streams " + kind +
                                   " -show_entries packet=data_hash -show_data_hash MD5 -of csv=p=0 " + file));
    std::vector<std::string> hashes;
    for (std::string word; std::getline(words, word, '\n');) {
      if (const auto at = word.find("MD5:"); at != std::string::npos) hashes.push_back(word.substr(at));
    }
    return hashes;
  }

  bool HasEncoder(const std::string& encoder) {
    return Shell("ffmpeg -hide_banner -encoders").find(" " + encoder + " ") != std::string::npos;
  }
};

// ---------------------------------------------------------------------------
// The Y'CbCr route against the curves on the exact input, worked out here on
// its own in long double.

inline long double VideoToLinearL(long double v) {
  const long double b = std::pow(0.018L, 0.45L) * 1.099L - 0.099L;
  if (v <= -b) return -std::pow((0.099L - v) / 1.099L, 1 / 0.45L);
  if (v < b) return v / 4.5L;
  return std::pow((v + 0.099L) / 1.099L, 1 / 0.45L);
}

inline long double LinearToSrgbL(long double l) {
  if (l < -0.0031308L) return 0.055L - 1.055L * std::pow(-l, 1 / 2.4L);
  if (l <= 0.0031308L) return 12.92L * l;
  return 1.055L * std::pow(l, 1 / 2.4L) - 0.055L;
}

// One pixel's output codes before rounding: BT.709, n-bit input at the given
// range, 16-bit limited-range output.
inline std::array<long double, 3> ExactBt709(int bits, bool full, long double y, long double cb, long double cr) {
  const long double kr = 0.2126L, kb = 0.0722L, kg = 1 - kr - kb;
  const long double step = std::ldexp(1.0L, bits - 8);
  const long double max = std::ldexp(1.0L, bits) - 1;
  const long double neutral = std::ldexp(1.0L, bits - 1);
  const long double yn = full ? y / max : (y - 16 * step) / (219 * step);
  const long double pb = (cb - neutral) / (full ? max : 224 * step);
  const long double pr = (cr - neutral) / (full ? max : 224 * step);
  const long double r = LinearToSrgbL(VideoToLinearL(yn + 2 * (1 - kr) * pr));
  const long double g = LinearToSrgbL(VideoToLinearL(yn - 2 * kb * (1 - kb) / kg * pb - 2 * kr * (1 - kr) / kg * pr));
  const long double b = LinearToSrgbL(VideoToLinearL(yn + 2 * (1 - kb) * pb));
  const long double luma = kr * r + kg * g + kb * b;
  return {4096 + 56064 * luma, 32768 + 57344 * (b - luma) / (2 * (1 - kb)),
          32768 + 57344 * (r - luma) / (2 * (1 - kr))};
}

struct InputKind {
  const char* format;
  int bits;
  bool full;
};

// The fixture: reference black and white, below black and above white, the
// colour differences' extremes (outside the R'G'B' cube), then random codes.
inline std::vector<std::array<uint16_t, 3>> FixturePixels(const InputKind& kind, std::size_t count) {
  const int max = (1 << kind.bits) - 1;
  const int step = 1 << (kind.bits - 8);
  const int black = kind.full ? 0 : 16 * step;
  const int white = kind.full ? max : 235 * step;
  const int neutral = 1 << (kind.bits - 1);
  std::vector<std::array<uint16_t, 3>> pixels = {
      {uint16_t(black), uint16_t(neutral), uint16_t(neutral)}, {uint16_t(white), uint16_t(neutral), uint16_t(neutral)},
      {0, uint16_t(neutral), uint16_t(neutral)},               {uint16_t(max), uint16_t(neutral), uint16_t(neutral)},
      {uint16_t(white / 2), 0, uint16_t(max)},                 {uint16_t(white / 2), uint16_t(max), 0},
      {uint16_t(black), 0, 0},                                 {uint16_t(white), uint16_t(max), uint16_t(max)},
  };
  std::mt19937 random(kind.bits * 2 + kind.full);
  std::uniform_int_distribution<int> any(0, max);
  while (pixels.size() < count) {
    pixels.push_back({uint16_t(any(random)), uint16_t(any(random)), uint16_t(any(random))});
  }
  return pixels;
}

// Planar raw frames of the pixels: 8-bit samples for 8 bits, 16-bit
// little-endian otherwise.
inline std::string Planar(const std::vector<std::array<uint16_t, 3>>& pixels, int bits) {
  std::string raw;
  for (int c = 0; c < 3; ++c) {
    for (const auto& p : pixels) {
      if (bits == 8) {
        raw += static_cast<char>(p[c]);
      } else {
        raw += static_cast<char>(p[c] & 0xFF);
        raw += static_cast<char>(p[c] >> 8);
      }
    }
  }
  return raw;
}

}  // namespace tovrangel
