// PNG pictures of 8 or 16 bits a sample: grey, grey + alpha, RGB, RGB + alpha.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tool/rgb_samples.h"

namespace tovrangel::tool {

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  SampleLayout layout{3, 255};
  std::vector<uint16_t> samples;  // row by row, interleaved, in host order
};

// True if the stream starts with the PNG signature; reads nothing it keeps.
bool LooksLikePng(const std::string& path);

// `name` is what error messages call the file.
Image ReadPng(std::FILE* in, const std::string& name);
void WritePng(std::FILE* out, const Image& image, const std::string& name);

}  // namespace tovrangel::tool
