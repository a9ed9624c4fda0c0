// MP4 and MOV files changed box by box, for tests: sizes big-endian, boxes
// found by their type.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrangel {

inline uint32_t Be32(const std::string& data, std::size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(data[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(data[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(data[at + 2])) << 8 |
         static_cast<unsigned char>(data[at + 3]);
}

inline std::string Be(uint32_t value, int bytes) {
  std::string text;
  for (int i = bytes - 1; i >= 0; --i) text += static_cast<char>(value >> (8 * i) & 0xff);
  return text;
}

// Where the box `type` starts among the boxes from `begin` to `end`.
inline std::size_t FindBox(const std::string& data, std::size_t begin, std::size_t end, std::string_view type) {
  for (std::size_t at = begin; at + 8 <= end && Be32(data, at) >= 8; at += Be32(data, at)) {
    if (std::string_view(data).substr(at + 4, 4) == type) return at;
  }
  ADD_FAILURE() << "no " << type << " box";
  return end;
}

// An MP4 file whose first track says that its data lies in the file `target`:
// its data reference becomes a Macintosh alias, as QuickTime writes for media
// kept elsewhere, and the boxes that hold it grow to match. FFmpeg writes the
// media data before the index, so no offset into it moves.
inline std::string WithDataElsewhere(std::string mp4, const std::string& target) {
  std::vector<std::size_t> boxes;  // moov, trak, mdia, minf, dinf, dref
  std::size_t begin = 0, end = mp4.size();
  for (std::string_view type : {"moov", "trak", "mdia", "minf", "dinf", "dref"}) {
    const std::size_t at = FindBox(mp4, begin, end, type);
    if (at == end) return mp4;
    boxes.push_back(at);
    begin = at + 8;
    end = at + Be32(mp4, at);
  }
  const std::string padded = target + std::string(target.size() % 2, '\0');
  std::string alias = "alis" + Be(0, 4) + std::string(10, '\0') + Be(0, 1) + std::string(27 + 12, '\0') +
                      Be(static_cast<uint32_t>(target.size()), 1) + target + std::string(63 - target.size(), '\0') +
                      std::string(16, '\0') + Be(1, 2) + Be(1, 2) + std::string(16, '\0') + Be(2, 2) +
                      Be(static_cast<uint32_t>(target.size()), 2) + padded + Be(0xffff, 2) + Be(0, 2);
  alias = Be(static_cast<uint32_t>(alias.size() + 4), 4) + alias;
  const std::size_t entries = boxes.back() + 16;  // after the size, type, version, flags and count
  const std::size_t old_size = end - entries;
  mp4.replace(entries, old_size, alias);
  for (std::size_t box : boxes) {
    mp4.replace(box, 4, Be(static_cast<uint32_t>(Be32(mp4, box) + alias.size() - old_size), 4));
  }
  return mp4;
}

}  // namespace tovrangel
