/*
 * Reads and writes PNG pictures through libpng as Image values of 1 to 4 channels at 8 or 16 bits,
 * each sample widened to uint16_t in host order, with layout.max set to 255 or 65535. ReadPng
 * checks the signature itself and hands libpng the rest of the stream; WritePng chooses 8 or 16
 * bits from layout.max and writes rows without interlacing. Both direct libpng errors to OnError,
 * which longjmps back to a setjmp placed after every local with a destructor, and both then throw
 * std::runtime_error.
 */
#include "tool/png_image.h"

#include <png.h>

#include <csetjmp>
#include <limits>
#include <stdexcept>

namespace tovrangel::tool {
namespace {

// libpng reports errors by calling back; the callback keeps the message and
// jumps back to the setjmp in the function that made the libpng call. Only
// libpng's own frames lie between the two, so no destructor is skipped.
struct PngErrors {
  // OnError fills this in just before it jumps, and the setjmp branch reads it to build the
  // exception's text.
  std::string message;
};

// Must never return to libpng: the jump lands in the setjmp branch of ReadPng or WritePng, which
// throws.
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  static_cast<PngErrors*>(png_get_error_ptr(png))->message = message;
  std::longjmp(png_jmpbuf(png), 1);
}

// Warnings are discarded, and only errors stop a read or a write.
void OnWarning(png_structp, png_const_charp) {}

struct ReadStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Runs on every way out of ReadPng, including the throw that follows a longjmp.
  ~ReadStruct() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct WriteStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteStruct() { png_destroy_write_struct(&png, &info); }
};

// 0 marks a palette picture, the only other colour type PNG has.
int ChannelsOf(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 0;
  }
}

// Reverses ChannelsOf, indexed by channels - 1, so channels must be 1 to 4.
int ColorTypeOf(int channels) {
  constexpr int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                            PNG_COLOR_TYPE_RGB_ALPHA};
  return kTypes[channels - 1];
}

constexpr const char* kHandled = "grey, grey with alpha, RGB and RGB with alpha, at 8 or 16 bits";

}  // namespace

bool LooksLikePng(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return false;
  }
  png_byte signature[8] = {};
  // A file that is shorter than 8 bytes is not treated as a PNG.
  const bool png = std::fread(signature, 1, 8, f) == 8 && png_sig_cmp(signature, 0, 8) == 0;
  std::fclose(f);
  return png;
}

Image ReadPng(std::FILE* in, const std::string& name) {
  png_byte signature[8] = {};
  // The signature is consumed here, and png_set_sig_bytes tells libpng it has already been read.
  if (std::fread(signature, 1, 8, in) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    throw std::runtime_error(name + " is not a PNG file");
  }
  PngErrors errors;
  ReadStruct r;
  Image image;
  std::vector<png_byte> row;
  std::vector<png_bytep> rows;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
  if (r.png == nullptr || (r.info = png_create_info_struct(r.png)) == nullptr) {
    throw std::bad_alloc();
  }
  // Every local is built before setjmp, so the throw after a longjmp unwinds them as usual.
  if (setjmp(png_jmpbuf(r.png))) {
    throw std::runtime_error(name + " is not a readable PNG: " + errors.message);
  }
  png_init_io(r.png, in);
  png_set_sig_bytes(r.png, 8);
  // Lifts libpng's default limit on width and height.
  png_set_user_limits(r.png, 0x7fffffff, 0x7fffffff);
  png_read_info(r.png, r.info);

  const int depth = png_get_bit_depth(r.png, r.info);
  const int color_type = png_get_color_type(r.png, r.info);
  const int channels = ChannelsOf(color_type);
  if (channels == 0 || (depth != 8 && depth != 16)) {
    // Only palette pictures give 0 channels, and only grey pictures have depths below 8 (1, 2 or
    // 4), so the message names one of those two.
    throw std::runtime_error(name + ": " + std::to_string(depth) + "-bit " +
                             (color_type == PNG_COLOR_TYPE_PALETTE ? "palette" : "grey") +
                             " PNG is not handled; tovrangel handles " + kHandled);
  }
  image.width = static_cast<int32_t>(png_get_image_width(r.png, r.info));
  image.height = static_cast<int32_t>(png_get_image_height(r.png, r.info));
  image.layout = {channels, static_cast<uint16_t>(depth == 8 ? 255 : 65535)};
  // 1 for a picture without interlacing, otherwise the pass count. It must come before
  // png_read_update_info for libpng to apply it.
  const int passes = png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);

  const std::size_t row_samples = static_cast<std::size_t>(image.width) * channels;
  // 1 for 8-bit samples and 2 for 16-bit samples.
  const std::size_t bytes_per_sample = depth / 8;
  image.samples.resize(row_samples * image.height);
  if (passes == 1) {
    row.resize(row_samples * bytes_per_sample);
    for (int32_t y = 0; y < image.height; ++y) {
      png_read_row(r.png, row.data(), nullptr);
      uint16_t* out = &image.samples[row_samples * y];
      for (std::size_t i = 0; i < row_samples; ++i) {
        // PNG stores 16-bit samples big-endian: bytes 0x12 and 0x34 make 0x1234.
        out[i] = depth == 8 ? row[i] : static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1]);
      }
    }
  } else {
    // Interlaced: the whole picture at once.
    row.resize(row_samples * bytes_per_sample * image.height);
    // png_read_image needs one pointer per row into the one whole-picture buffer.
    rows.resize(image.height);
    for (int32_t y = 0; y < image.height; ++y) rows[y] = &row[row_samples * bytes_per_sample * y];
    png_read_image(r.png, rows.data());
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
      image.samples[i] = depth == 8 ? row[i] : static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1]);
    }
  }
  png_read_end(r.png, nullptr);
  return image;
}

void WritePng(std::FILE* out, const Image& image, const std::string& name) {
  PngErrors errors;
  WriteStruct w;
  // Any max above 255 writes 16-bit samples, and the values are stored unscaled.
  const bool wide = image.layout.max > 255;
  const std::size_t row_samples = static_cast<std::size_t>(image.width) * image.layout.channels;
  std::vector<png_byte> row(row_samples * (wide ? 2 : 1));
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
  if (w.png == nullptr || (w.info = png_create_info_struct(w.png)) == nullptr) {
    throw std::bad_alloc();
  }
  if (setjmp(png_jmpbuf(w.png))) {
    throw std::runtime_error("cannot write " + name + ": " + errors.message);
  }
  png_init_io(w.png, out);
  // The picture's own interlacing is not kept: output is always written without it.
  png_set_IHDR(w.png, w.info, image.width, image.height, wide ? 16 : 8, ColorTypeOf(image.layout.channels),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  for (int32_t y = 0; y < image.height; ++y) {
    const uint16_t* in = &image.samples[row_samples * y];
    for (std::size_t i = 0; i < row_samples; ++i) {
      if (wide) {
        // Split big-endian: 0x1234 becomes 0x12, then 0x34.
        row[2 * i] = static_cast<png_byte>(in[i] >> 8);
        row[2 * i + 1] = static_cast<png_byte>(in[i]);
      } else {
        // Only the low byte is kept.
        row[i] = static_cast<png_byte>(in[i]);
      }
    }
    png_write_row(w.png, row.data());
  }
  png_write_end(w.png, nullptr);
}

}  // namespace tovrangel::tool
