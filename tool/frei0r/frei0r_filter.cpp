// The frei0r filter "Tovrangel", one library for every frei0r host (FFmpeg's
// frei0r filter, GStreamer's frei0r elements, MLT and the editors built on
// it). The host hands 8-bit R'G'B'A already converted from its own frames
// and clipped; each of R', G' and B' goes through the curves on its own,
// exactly as the tool's R'G'B' route takes 8-bit samples: the definition
// evaluated at each of the 256 codes and rounded once (a table of it is the
// exact result for every code). Alpha passes untouched.
extern "C" {
#include <frei0r.h>
}

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "conversion/samples/curve_table.h"

namespace {

using CodeTable = std::array<uint8_t, 256>;

const CodeTable& Curve() {
  static const CodeTable table = [] {
    const std::vector<uint16_t> codes = tovrangel::CurveCodes(255, 255);
    CodeTable t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(codes[i]);
    return t;
  }();
  return table;
}

struct Instance {
  unsigned width;
  unsigned height;
};

}  // namespace

int f0r_init() {
  Curve();
  return 1;
}

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = "Tovrangel";
  info->author = "Tovrangel";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 1;
  info->minor_version = 0;
  info->num_params = 0;
  info->explanation =
      "Undoes the ITU-R BT.709 transfer curve and applies sRGB's on each of R', G' and B', exactly, each code "
      "rounded once; alpha untouched. The host's 8-bit R'G'B' has already lost what lies outside it: the "
      "tovrangel command and GStreamer element keep it.";
}

void f0r_get_param_info(f0r_param_info_t*, int) {}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  return new (std::nothrow) Instance{width, height};
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance*>(instance); }

void f0r_set_param_value(f0r_instance_t, f0r_param_t, int) {}

void f0r_get_param_value(f0r_instance_t, f0r_param_t, int) {}

void f0r_update(f0r_instance_t instance, double, const uint32_t* inframe, uint32_t* outframe) {
  const auto& self = *static_cast<const Instance*>(instance);
  const CodeTable& curve = Curve();
  const auto* in = reinterpret_cast<const uint8_t*>(inframe);
  auto* out = reinterpret_cast<uint8_t*>(outframe);
  const std::size_t bytes = std::size_t{4} * self.width * self.height;
  for (std::size_t i = 0; i < bytes; i += 4) {  // in and out may be the same frame
    out[i] = curve[in[i]];
    out[i + 1] = curve[in[i + 1]];
    out[i + 2] = curve[in[i + 2]];
    out[i + 3] = in[i + 3];
  }
}
