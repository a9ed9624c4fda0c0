#include "tool/formats/png/png_image.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>

#include "tool/io/failure.h"

namespace tovrangel::tool {
namespace {

// libpng's defaults, set here so that no build of it can lift them: at most
// this many ancillary chunks kept, and this many bytes in one.
constexpr png_uint_32 kChunkCacheMax = 1000;
constexpr png_alloc_size_t kChunkMallocMax = 8000000;
// Chunks carried to the converted picture, as libpng lists chunk names.
constexpr png_byte kCarriedChunks[] = "pHYs\0tEXt\0zTXt\0iTXt";
constexpr int kCarriedChunkCount = 4;
// Bytes handed to libpng at a time.
constexpr std::size_t kFeedBytes = 1 << 16;

constexpr const char* kHandled = "grey, grey with alpha, RGB and RGB with alpha, at 8 or 16 bits";

// libpng reports errors by calling back; the callback keeps the message and
// jumps back to the setjmp in Guarded(). Nothing between the two owns
// anything, so nothing is skipped that needs cleaning up. Messages are kept
// in fixed arrays: nothing may throw from a libpng callback.
struct PngErrors {
  std::array<char, 200> message{};
  std::array<char, 400> warnings{};  // the header's warnings, "; "-separated
  std::array<char, 400> damaged{};   // ancillary chunks whose checksum does not match, "; "-separated
  std::array<char, 5> last_damaged{};  // the chunk the last such warning was about
};

void Append(std::array<char, 400>& to, const char* text) {
  const std::size_t used = std::strlen(to.data());
  std::snprintf(to.data() + used, to.size() - used, "%s%s", used == 0 ? "" : "; ", text);
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message.data(), errors->message.size(), "%s", message);
  std::longjmp(png_jmpbuf(png), 1);
}

// libpng only warns of an ancillary chunk whose checksum does not match
// ("tEXt: CRC error"); it drops the chunks it reads itself, and OnUnknownChunk
// drops those it hands over.
void OnWarning(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  Append(errors->warnings, message);
  const std::string_view text(message);
  if (text.size() == 15 && text.substr(4) == ": CRC error") {
    std::snprintf(errors->last_damaged.data(), errors->last_damaged.size(), "%.4s", message);
    Append(errors->damaged, errors->last_damaged.data());
  }
}

// The chunks carried over come here once read, checksum and all: a damaged
// one is dropped (1), a sound one kept (0). Any other is dropped.
int OnUnknownChunk(png_structp png, png_unknown_chunkp chunk) {
  auto* errors = static_cast<PngErrors*>(png_get_user_chunk_ptr(png));
  const bool damaged = std::memcmp(chunk->name, errors->last_damaged.data(), 4) == 0;
  errors->last_damaged = {};
  const bool carried = png_handle_as_unknown(png, chunk->name) == PNG_HANDLE_CHUNK_ALWAYS;
  return carried && !damaged ? 0 : 1;
}

// Runs libpng calls; false if libpng reported an error.
template <typename F>
bool Guarded(png_structp png, F&& calls) {
  if (setjmp(png_jmpbuf(png))) return false;
  calls();
  return true;
}

int ChannelsOf(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 0;
  }
}

int ColorTypeOf(int channels) {
  constexpr int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                            PNG_COLOR_TYPE_RGB_ALPHA};
  return kTypes[channels - 1];
}

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void ToSamples(const png_byte* row, std::size_t count, int depth, uint16_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = depth == 8 ? row[i] : static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1]);
  }
}

// One picture being read with libpng's progressive reader, which hands over
// rows as their data arrives.
struct Reader {
  PngErrors errors;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string name;
  std::string fault;  // what is wrong, when we found it rather than libpng
  std::array<uint8_t, 24> head{};  // signature and IHDR, for messages
  std::size_t head_size = 0;

  Image image;
  int depth = 0;
  bool interlaced = false;
  std::size_t row_bytes = 0;
  std::size_t row_samples = 0;
  int64_t rows_done = 0;                          // rows handed over; of every pass, when interlaced
  std::vector<std::unique_ptr<png_byte[]>> rows;  // rows as passes fill them, when interlaced
  bool ended = false;

  ~Reader() { png_destroy_read_struct(&png, &info, nullptr); }

  bool Start();
  bool Row(png_bytep new_row, png_uint_32 row_num, int pass);
  void Finish();
  std::string Explain() const;
};

bool Reader::Start() {
  try {
    depth = png_get_bit_depth(png, info);
    const int color_type = png_get_color_type(png, info);
    if (ChannelsOf(color_type) == 0 || (depth != 8 && depth != 16)) {
      fault = name + ": " + std::to_string(depth) + "-bit " +
              (color_type == PNG_COLOR_TYPE_PALETTE ? "palette" : "grey") + " PNG is not handled; tovrangel handles " +
              kHandled;
      return false;
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
    interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    image.width = static_cast<int32_t>(png_get_image_width(png, info));
    image.height = static_cast<int32_t>(png_get_image_height(png, info));
    const int channels = png_get_channels(png, info);
    image.layout = {channels, static_cast<uint16_t>(depth == 8 ? 255 : 65535)};
    row_bytes = png_get_rowbytes(png, info);
    row_samples = static_cast<std::size_t>(image.width) * channels;
    return true;
  } catch (const std::bad_alloc&) {
    fault = "not enough memory to read " + name;
    return false;
  }
}

bool Reader::Row(png_bytep new_row, png_uint_32 row_num, int pass) {
  // libpng also hands over, for display, rows that a pass of an interlaced
  // picture does not hold: only a pass's own rows count, so that rows are
  // made only as their data arrives.
  if (new_row == nullptr || (interlaced && !PNG_ROW_IN_INTERLACE_PASS(row_num, pass))) return true;
  try {
    if (!interlaced) {
      // Grows with the rows that arrive; libpng hands them over in order.
      image.samples.resize(image.samples.size() + row_samples);
      ToSamples(new_row, row_samples, depth, image.samples.data() + image.samples.size() - row_samples);
      ++rows_done;
      return true;
    }
    if (rows.size() <= row_num) rows.resize(row_num + std::size_t{1});
    if (!rows[row_num]) rows[row_num] = std::make_unique<png_byte[]>(row_bytes);
    png_progressive_combine_row(png, rows[row_num].get(), new_row);
    ++rows_done;
    return true;
  } catch (const std::bad_alloc&) {
    fault = "not enough memory for " + name + ", " + std::to_string(image.width) + "x" +
            std::to_string(image.height) + " pixels";
    return false;
  }
}

// Rows libpng hands over, counting each pass of an interlaced picture.
int64_t RowsExpected(uint32_t width, uint32_t height, bool interlaced) {
  if (!interlaced) return height;
  int64_t rows = 0;
  for (int pass = 0; pass < 7; ++pass) {
    if (PNG_PASS_COLS(width, pass) > 0) rows += PNG_PASS_ROWS(height, pass);
  }
  return rows;
}

void Reader::Finish() {
  // libpng only warns when the pixel data ends before the last row.
  const int64_t expected = RowsExpected(image.width, image.height, interlaced);
  if (rows_done != expected) {
    throw std::runtime_error(name + " is damaged: its pixel data ends early (" + std::to_string(rows_done) + " of " +
                             std::to_string(expected) + " rows" + (interlaced ? " of all passes" : "") + ")");
  }
  if (interlaced) {
    image.samples.resize(row_samples * image.height);
    for (std::size_t y = 0; y < rows.size(); ++y) {
      if (rows[y]) ToSamples(rows[y].get(), row_samples, depth, image.samples.data() + row_samples * y);
      rows[y].reset();
    }
  }
  for (std::string_view left = errors.damaged.data(); !left.empty();) {
    const std::string_view chunk = left.substr(0, left.find(';'));
    image.notes.push_back("the " + std::string(chunk) + " chunk of " + name +
                          " is damaged (its checksum does not match) and is left out");
    left.remove_prefix(std::min(left.size(), chunk.size() + 2));
  }
  png_unknown_chunkp chunks = nullptr;
  const int count = png_get_unknown_chunks(png, info, &chunks);
  for (int i = 0; i < count; ++i) {
    const png_unknown_chunk& c = chunks[i];
    image.chunks.push_back({reinterpret_cast<const char*>(c.name), {c.data, c.data + c.size}, c.location});
  }
}

void OnInfo(png_structp png, png_infop) {
  auto* reader = static_cast<Reader*>(png_get_progressive_ptr(png));
  if (!reader->Start()) png_error(png, "cannot read");
}

void OnRow(png_structp png, png_bytep new_row, png_uint_32 row_num, int pass) {
  auto* reader = static_cast<Reader*>(png_get_progressive_ptr(png));
  if (!reader->Row(new_row, row_num, pass)) png_error(png, "cannot read");
}

void OnEnd(png_structp png, png_infop) { static_cast<Reader*>(png_get_progressive_ptr(png))->ended = true; }

std::string Reader::Explain() const {
  if (!fault.empty()) return fault;
  const std::string message = errors.message.data();
  // Chunk errors read "IDAT: CRC error".
  const bool about_chunk = message.size() > 6 && message.compare(4, 2, ": ") == 0;
  const std::string chunk = about_chunk ? message.substr(0, 4) : "";
  std::string what = about_chunk ? message.substr(6) : message;
  if (about_chunk && what.starts_with(chunk + ": ")) what.erase(0, 6);
  if (what == "Invalid IHDR data") {
    const std::string warnings = errors.warnings.data();
    if (head_size >= 24 && (warnings.find("exceeds user limit") != std::string::npos ||
                            warnings.find("too large") != std::string::npos)) {
      return name + " claims to be " + std::to_string(BigEndian32(&head[16])) + "x" +
             std::to_string(BigEndian32(&head[20])) + " pixels; tovrangel reads pictures of at most " +
             std::to_string(kMaxPngSide) + " pixels a side";
    }
    return name + " has an invalid header (" + warnings + ")";
  }
  if (what == "CRC error") return name + " is damaged: the checksum of its " + chunk + " chunk does not match";
  if (what == "chunk data is too large") {
    return name + " is damaged: its " + chunk + " chunk claims more data than tovrangel reads in one chunk";
  }
  if (what == "no space in chunk cache") {
    return name + " has more than " + std::to_string(kChunkCacheMax) + " ancillary chunks";
  }
  if (what == "out of place") return name + " is damaged: its " + chunk + " chunk is out of place";
  if (chunk == "IDAT") return name + " is damaged: its compressed pixel data is corrupt (" + what + ")";
  return name + " is damaged: " + (chunk.empty() ? "" : "in its " + chunk + " chunk, ") + what;
}

struct Writer {
  PngErrors errors;
  png_structp png = nullptr;
  png_infop info = nullptr;
  OutputFile* out = nullptr;
  std::string write_error;

  ~Writer() { png_destroy_write_struct(&png, &info); }

  bool Write(const png_byte* data, std::size_t size) {
    try {
      out->Write(data, size);
      return true;
    } catch (const std::exception& e) {
      write_error = e.what();
      return false;
    }
  }
};

void OnWrite(png_structp png, png_bytep data, std::size_t size) {
  if (!static_cast<Writer*>(png_get_io_ptr(png))->Write(data, size)) png_error(png, "write failed");
}

void OnFlush(png_structp) {}

}  // namespace

Image ReadPng(Input& in) {
  Reader r;
  r.name = in.Name();
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.errors, OnError, OnWarning);
  if (r.png == nullptr || (r.info = png_create_info_struct(r.png)) == nullptr) throw std::bad_alloc();
  const bool ready = Guarded(r.png, [&] {
    png_set_user_limits(r.png, kMaxPngSide, kMaxPngSide);
    png_set_chunk_cache_max(r.png, kChunkCacheMax);
    png_set_chunk_malloc_max(r.png, kChunkMallocMax);
    png_set_benign_errors(r.png, 0);
    // Every ancillary chunk but tRNS is skipped unread, bar those carried over,
    // which are kept as bytes and never decompressed.
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_ALWAYS, kCarriedChunks, kCarriedChunkCount);
    png_set_read_user_chunk_fn(r.png, &r.errors, OnUnknownChunk);
    png_set_progressive_read_fn(r.png, &r, OnInfo, OnRow, OnEnd);
  });
  if (!ready) throw std::runtime_error("cannot read " + r.name + ": " + r.errors.message.data());

  std::vector<png_byte> buffer(kFeedBytes);
  while (!r.ended) {
    const std::size_t got = in.Read(buffer.data(), buffer.size());
    if (got == 0) {
      throw std::runtime_error(r.name + " ends early: it is cut off before the end of the picture");
    }
    if (r.head_size < r.head.size()) {
      const std::size_t n = std::min(got, r.head.size() - r.head_size);
      std::memcpy(r.head.data() + r.head_size, buffer.data(), n);
      r.head_size += n;
    }
    if (!Guarded(r.png, [&] { png_process_data(r.png, r.info, buffer.data(), got); })) {
      throw std::runtime_error(r.Explain());
    }
  }
  r.Finish();
  return std::move(r.image);
}

void WritePng(OutputFile& out, const Image& image) {
  Writer w;
  w.out = &out;
  const bool wide = image.layout.max > 255;
  const std::size_t row_samples = static_cast<std::size_t>(image.width) * image.layout.channels;
  std::vector<png_byte> row(row_samples * (wide ? 2 : 1));
  std::vector<png_unknown_chunk> chunks(image.chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const PngChunk& c = image.chunks[i];
    std::snprintf(reinterpret_cast<char*>(chunks[i].name), sizeof chunks[i].name, "%s", c.name.c_str());
    chunks[i].data = const_cast<png_byte*>(c.data.data());
    chunks[i].size = c.data.size();
    chunks[i].location = c.location;
  }
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.errors, OnError, OnWarning);
  if (w.png == nullptr || (w.info = png_create_info_struct(w.png)) == nullptr) throw std::bad_alloc();
  auto fail = [&] {
    return Failure(FailureClass::kOutput, !w.write_error.empty() ? w.write_error
                                                                 : "cannot write " + out.Name() + ": " +
                                                                       w.errors.message.data());
  };
  const bool started = Guarded(w.png, [&] {
    png_set_write_fn(w.png, &w, OnWrite, OnFlush);
    png_set_IHDR(w.png, w.info, image.width, image.height, wide ? 16 : 8, ColorTypeOf(image.layout.channels),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.srgb) png_set_sRGB(w.png, w.info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (!chunks.empty()) png_set_unknown_chunks(w.png, w.info, chunks.data(), static_cast<int>(chunks.size()));
    png_write_info(w.png, w.info);
  });
  if (!started) throw fail();
  for (int32_t y = 0; y < image.height; ++y) {
    const uint16_t* in = &image.samples[row_samples * y];
    for (std::size_t i = 0; i < row_samples; ++i) {
      if (wide) {
        row[2 * i] = static_cast<png_byte>(in[i] >> 8);
        row[2 * i + 1] = static_cast<png_byte>(in[i]);
      } else {
        row[i] = static_cast<png_byte>(in[i]);
      }
    }
    if (!Guarded(w.png, [&] { png_write_row(w.png, row.data()); })) throw fail();
  }
  if (!Guarded(w.png, [&] { png_write_end(w.png, w.info); })) throw fail();
}

}  // namespace tovrangel::tool
