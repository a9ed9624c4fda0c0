// tovrangel: applies the filter's conversion to raw frame streams outside the host.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "tool/demo.h"
#include "tool/frame_size.h"
#include "tool/output_file.h"
#include "tool/raw_stream.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "tovrangel: error: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovrangel::tool;

  CLI::App app(
      "Converts video frames from the BT.709 transfer characteristic to sRGB, both extended to negative\n"
      "values (xvYCC), with no clipping: the conversion of the Tovrangel filter, outside its host.\n\n"
      "Examples:\n"
      "  tovrangel --size 1920x1080 --format yc in.yc out.yc\n"
      "  some-decoder | tovrangel --size 1920x1080 --format yc - - | some-encoder\n"
      "  tovrangel demo out/",
      "tovrangel");
  app.set_version_flag("--version", std::string("tovrangel ") + TOVRANGEL_VERSION);

  std::string size_text;
  std::string format_name;
  std::string in_path;
  std::string out_path;
  app.add_option("--size", size_text, "Frame size WIDTHxHEIGHT, for example 1920x1080");
  app.add_option("--format", format_name,
                 "Pixel format of the frames: yc (the host's pixels: int16 y, cb, cr, little-endian)");
  app.add_option("IN", in_path, "Input file of whole frames, back to back; - for standard input");
  app.add_option("OUT", out_path,
                 "Output file (written whole or not at all; may be IN); - for standard output");

  std::string demo_dir = "tovrangel-demo";
  CLI::App* demo = app.add_subcommand("demo", "Convert a built-in test frame and write it before and after");
  demo->add_option("DIR", demo_dir, "Directory for the results")->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  try {
    if (demo->parsed()) {
      RunDemo(demo_dir);
      return 0;
    }
    if (in_path.empty() || out_path.empty()) {
      return Fail("expected IN and OUT (see --help)");
    }
    if (size_text.empty()) {
      return Fail("--size WIDTHxHEIGHT is required for raw frames");
    }
    if (format_name.empty()) {
      return Fail("--format is required for raw frames (yc)");
    }
    const FrameSize size = ParseFrameSize(size_text);
    const PixelFormat format = ParsePixelFormat(format_name);
    InputFile in = OpenInput(in_path);
    OutputFile out(out_path);
    ConvertRawStream(in.get(), out, size, format);
    out.Commit();
    return 0;
  } catch (const std::bad_alloc&) {
    return Fail("not enough memory for a frame of size " + size_text);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
