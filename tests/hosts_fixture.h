// The programs that load the plug-ins, started as a user starts them: the
// build's GStreamer element and frei0r filter found through the variables
// their hosts read, a GStreamer registry of the test's own, and under the
// sanitizers the AddressSanitizer runtime loaded first into each host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "tests/tool_fixture.h"
#include "tool/pipeline/sample_rows.h"

namespace tovrangel {

class HostsTest : public ToolTest {
 protected:
  // Whether `program` can be started; the test names the package it needs.
  static bool Have(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
  }

  // What a host's command line starts with; `element`: a host of the
  // GStreamer element, whose leaks the sanitizers look for.
  std::string Host(bool element = false) const {
    return "env GST_REGISTRY='" + (dir_ / "registry.bin").string() +
           "' GST_PLUGIN_PATH='" TOVRANGEL_GST_PLUGIN_DIR "' FREI0R_PATH='" TOVRANGEL_FREI0R_DIR
           "/' " +  // FFmpeg takes the folder with its slash
           (element ? TOVRANGEL_ELEMENT_HOST_ENV : TOVRANGEL_HOST_ENV) +
           " ";
  }
};

// A frame as codes of each component (planes of the component's own size).
struct Codes {
  std::vector<std::vector<uint16_t>> c;
  bool operator==(const Codes&) const = default;
};

inline int32_t ComponentWidth(const AVPixFmtDescriptor* d, int c, int32_t width) {
  const bool chroma = c == 1 || c == 2;
  return chroma && !(d->flags & AV_PIX_FMT_FLAG_RGB) ? AV_CEIL_RSHIFT(width, d->log2_chroma_w) : width;
}
inline int32_t ComponentHeight(const AVPixFmtDescriptor* d, int c, int32_t height) {
  const bool chroma = c == 1 || c == 2;
  return chroma && !(d->flags & AV_PIX_FMT_FLAG_RGB) ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height;
}

inline Codes ReadCodes(const AVPixFmtDescriptor* d, const tool::Planes& p, int32_t width, int32_t height) {
  Codes codes;
  for (int c = 0; c < d->nb_components; ++c) {
    const int32_t w = ComponentWidth(d, c, width), h = ComponentHeight(d, c, height);
    codes.c.emplace_back(static_cast<std::size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) tool::ReadComponent(d, p, c, y, w, codes.c.back().data() + y * w);
  }
  return codes;
}

inline void WriteCodes(const AVPixFmtDescriptor* d, const tool::Planes& p, int32_t width, int32_t height,
                       const Codes& codes) {
  for (int c = 0; c < d->nb_components; ++c) {
    const int32_t w = ComponentWidth(d, c, width), h = ComponentHeight(d, c, height);
    for (int32_t y = 0; y < h; ++y) tool::WriteComponent(d, p, c, y, w, codes.c[c].data() + y * w);
  }
}

// FFmpeg's layout of a raw frame (rows back to back) in `bytes`.
inline tool::Planes FfmpegPlanes(AVPixelFormat format, int32_t width, int32_t height, uint8_t* bytes) {
  tool::Planes p{};
  int linesize[4];
  av_image_fill_arrays(p.data, linesize, bytes, format, width, height, 1);
  for (int i = 0; i < 4; ++i) p.linesize[i] = linesize[i];
  return p;
}

inline std::size_t FfmpegFrameBytes(AVPixelFormat format, int32_t width, int32_t height) {
  return av_image_get_buffer_size(format, width, height, 1);
}

}  // namespace tovrangel
