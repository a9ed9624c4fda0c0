// libFuzzer target: the PNG reader on any bytes, and the writer on whatever it
// reads. Nothing may crash, hang, leak or grow beyond what the bytes hold.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tool/input.h"
#include "tool/output_file.h"
#include "tool/png_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace tovrangel::tool;
  Input in = Input::FromBytes(std::string(reinterpret_cast<const char*>(data), size), "'fuzz.png'");
  try {
    Image image = ReadPng(in);
    image.srgb = true;
    OutputFile out("/dev/null");
    WritePng(out, image);
    out.Commit();
  } catch (const std::runtime_error&) {
    // A one-line error is the right answer to bad bytes.
  }
  return 0;
}
