// PNG pictures through the tovrangel program.
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <functional>

#include "tests/tool_fixture.h"
#include "tool/formats/png/png_file.h"
#include "tool/formats/png/png_image.h"
#include "tool/pipeline/thread_pool.h"

namespace tovrangel {
namespace {

using tool::Image;

// Writes `image` as a PNG with the tool's own writer and calls Commit only once WritePng has
// returned, so tests that build inputs this way rely on the same encoder whose output they later
// check.
void Save(const fs::path& path, const Image& image) {
  tool::OutputFile out(path.string());
  tool::WritePng(out, image);
  out.Commit();
}

// Decodes with the tool's own reader, so outputs are compared as sample vectors rather than as
// bytes of a particular encoding.
Image Load(const fs::path& path) {
  tool::Input in(path.string());
  return tool::ReadPng(in);
}

// Fills width * height * channels interleaved samples, each uniform over 0..max; a fixed `seed`
// gives the same picture on every run, so a failure can be repeated.
Image RandomImage(int32_t width, int32_t height, int channels, uint16_t max, unsigned seed) {
  Image image{width, height, {channels, max}, {}, {}, false, {}};
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> any(0, max);
  // `width` is widened before multiplying, so the product is formed in size_t rather than int32_t;
  // for example, 45 * 31 * 4 gives 5580 samples.
  image.samples.resize(static_cast<std::size_t>(width) * height * channels);
  for (auto& s : image.samples) s = static_cast<uint16_t>(any(random));
  return image;
}

// A PNG written with libpng directly: 8-bit samples `rows`, and whatever
// `extras` adds to its header.
void SaveWithLibpng(const fs::path& path, int32_t width, int32_t height, int color_type, int depth, int interlace,
                    const std::vector<png_byte>& rows, const std::function<void(png_structp, png_infop)>& extras = {}) {
  // The palette is set only for palette pictures, and `extras` runs after IHDR and PLTE but before
  // png_write_info, so any chunk it adds is written ahead of the pixel data.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, depth, color_type, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[2] = {{0, 0, 0}, {255, 128, 0}};
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 2);
  if (extras) extras(png, info);
  png_write_info(png, info);
  // Every row gets an equal share of `rows`; for example, a 37x23 RGB picture from Bytes8 holds
  // 2553 bytes, giving 111 bytes per row.
  const std::size_t row_bytes = rows.size() / height;
  std::vector<png_bytep> pointers;
  // png_write_image takes non-const row pointers, hence the cast; libpng only reads through them.
  for (int32_t y = 0; y < height; ++y) pointers.push_back(const_cast<png_bytep>(&rows[row_bytes * y]));
  // libpng sets up interlace handling inside png_write_image, so full rows are passed once even
  // for Adam7 and libpng writes each pass itself.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// A PNG of a kind the tool does not handle.
void SaveUnhandledPng(const fs::path& path, int color_type, int depth) {
  // 16 zero bytes give 8 bytes per row, enough for a 4-pixel row at 8-bit palette or 4-bit grey;
  // zero is the first of the two palette entries.
  SaveWithLibpng(path, 4, 2, color_type, depth, PNG_INTERLACE_NONE, std::vector<png_byte>(16));
}

// Narrows each sample to one byte, so it is only faithful for pictures whose full scale is 255.
std::vector<png_byte> Bytes8(const Image& image) { return {image.samples.begin(), image.samples.end()}; }

// A chunk as it stands in a file: length, name, data, CRC.
std::string Chunk(const std::string& name, const std::string& data, uint32_t length) {
  std::string chunk;
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(length >> shift);
  chunk += name + data;
  const uint32_t crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.data() + 4), chunk.size() - 4);
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(crc >> shift);
  return chunk;
}
// The honest form: the claimed length is the data's real size.
std::string Chunk(const std::string& name, const std::string& data) { return Chunk(name, data, data.size()); }

// Builds the signature and an IHDR chunk by hand, so tests can state sizes and kinds that libpng
// would refuse to write; for example, Header(2, 1, 8, 2, 0) is a 2x1 picture with 8-bit RGB
// samples, not interlaced.
std::string Header(uint32_t width, uint32_t height, int depth, int color_type, int interlace) {
  std::string data;
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>(v >> shift);
  }
  // The two zeros are the compression and filter methods, the only values PNG defines for them.
  data += {static_cast<char>(depth), static_cast<char>(color_type), 0, 0, static_cast<char>(interlace)};
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", data);
}

// compressBound gives enough room for any input; compress2 at level 9 then sets `size` to the
// stream's true length, and the string is cut to it.
std::string Deflated(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(size);
  return out;
}

// Each kind is checked three ways: the result equals ConvertImage applied to the input, it differs
// from the input so that a plain copy would fail, and for 2 and 4 channels the last channel passes
// through unchanged.
TEST_F(ToolTest, PicturesKeepTheirKindDepthAndAlpha) {
  tool::ThreadPool pool(3);
  for (const int channels : {1, 2, 3, 4}) {
    for (const uint16_t max : {uint16_t{255}, uint16_t{65535}}) {
      // The seed differs for each kind; for example, 3 channels at full scale 255 gives seed 276.
      const Image in = RandomImage(45, 31, channels, max, channels * 7 + max);
      Save(dir_ / "in.png", in);
      ASSERT_EQ(Run("in.png out.png"), 0) << Stderr();
      const Image out = Load(dir_ / "out.png");
      Image expected = in;
      tool::ConvertImage(expected, false, pool);
      const std::string kind = std::to_string(channels) + " channels, full scale " + std::to_string(max);
      EXPECT_EQ(out.layout.channels, channels) << kind;
      EXPECT_EQ(out.layout.max, max) << kind;
      ASSERT_EQ(out.samples.size(), in.samples.size()) << kind;
      EXPECT_TRUE(out.samples == expected.samples) << kind;
      EXPECT_FALSE(out.samples == in.samples) << kind;
      if (channels % 2 == 0) {
        // The alpha sample is the last of each pixel; with 4 channels the indices are 3, 7, 11 and
        // so on, and with 2 channels they are 1, 3, 5.
        for (std::size_t i = channels - 1; i < in.samples.size(); i += channels) {
          ASSERT_EQ(out.samples[i], in.samples[i]) << kind << ": alpha changed at sample " << i;
        }
      }
    }
  }
}

// Every 16-bit grey stays grey and white stays white through the curves;
// through the host's pixel (--host-pixel), white loses what that pixel's
// truncation takes, as the editor's does.
TEST_F(ToolTest, GreyPictureStaysGrey) {
  // 256 * 256 = 65536 pixels, so pixel v holds grey v in all three samples, and every 16-bit grey
  // appears exactly once.
  Image ramp{256, 256, tool::kRgb48Layout, {}, {}, false, {}};
  for (int v = 0; v < 65536; ++v) ramp.samples.insert(ramp.samples.end(), 3, static_cast<uint16_t>(v));
  Save(dir_ / "grey.png", ramp);
  for (const char* route : {"", "--host-pixel "}) {
    SCOPED_TRACE(route);
    // The output argument '-' sends the picture to standard output, which the shell's redirection
    // puts into out.png.
    ASSERT_EQ(Run(std::string(route) + "grey.png - > out.png"), 0) << Stderr();
    const Image out = Load(dir_ / "out.png");
    ASSERT_EQ(out.samples.size(), ramp.samples.size());
    for (std::size_t i = 0; i < out.samples.size(); i += 3) {
      ASSERT_EQ(out.samples[i], out.samples[i + 1]) << "grey " << i / 3;
      ASSERT_EQ(out.samples[i], out.samples[i + 2]) << "grey " << i / 3;
    }
    // The last pixel is white (65535); through the host's pixel it must come out 16 codes lower,
    // at 65519.
    EXPECT_EQ(out.samples.back(), *route == '\0' ? 65535 : 65519) << "white";
  }
}

// The host's pixel takes some colours beyond the picture's codes: they are
// clipped where it is written, and a note counts them.
TEST_F(ToolTest, HostPixelPictureCountsWhatItClips) {
  Image in = RandomImage(64, 48, 3, 65535, 22);
  for (int corner = 0; corner < 8; ++corner) {  // pure red and pure blue among them
    // Bit c of `corner` switches component c fully on or off, and `>>` binds tighter than `&`;
    // corner 1 gives pure red, corner 4 pure blue and corner 7 white, in the first eight pixels.
    for (int c = 0; c < 3; ++c) in.samples[corner * 3 + c] = corner >> c & 1 ? 65535 : 0;
  }
  Save(dir_ / "in.png", in);
  ASSERT_EQ(Run("--host-pixel in.png out.png"), 0) << Stderr();
  const std::string note = Stderr();
  const std::string prefix = "tovrangel: note: ";
  // The whole of stderr must be this one note, with the count between the prefix and the fixed
  // ending.
  ASSERT_TRUE(note.starts_with(prefix) &&
              note.ends_with(" samples lay beyond what 16-bit R'G'B' holds, and were clipped to it in 'out.png'\n"))
      << note;
  // std::stoll reads the count that follows the prefix; a positive count shows that at least one
  // sample was clipped.
  EXPECT_GT(std::stoll(note.substr(prefix.size())), 0) << note;
}

// An ancillary chunk whose checksum does not match is left out, with a
// note; the sound ones around it are carried over.
TEST_F(ToolTest, DamagedAncillaryChunkIsLeftOutWithANote) {
  // One 2x1 RGB row: filter byte 0, then 3 * 2 sample bytes.
  const std::string pixels = Deflated(std::string(1, '\0') + std::string(3 * 2, '\x40'));
  // 14 bytes hold the keyword, a NUL separator and the text; flipping the low bit of the last CRC
  // byte damages only the checksum, leaving the length and the data intact.
  std::string damaged = Chunk("tEXt", std::string("Comment\0broken", 14));
  damaged[damaged.size() - 1] ^= 1;
  WriteFile(dir_ / "in.png", Header(2, 1, 8, 2, 0) + Chunk("tEXt", std::string("Title\0kept", 10)) + damaged +
                                 Chunk("IDAT", pixels) + Chunk("IEND", ""));
  ASSERT_EQ(Run("in.png out.png"), 0) << Stderr();
  EXPECT_EQ(Stderr(),
            "tovrangel: note: the tEXt chunk of 'in.png' is damaged (its checksum does not match) and is left out\n");
  const std::string out = ReadFile(dir_ / "out.png");
  // The length 10 is given explicitly because the text holds a NUL, which a plain C string would
  // stop at.
  EXPECT_NE(out.find(std::string("Title\0kept", 10)), std::string::npos);
  EXPECT_EQ(out.find("broken"), std::string::npos);
}

TEST_F(ToolTest, BadPicturesGiveOneLineErrorAndLeaveOutputAsItWas) {
  Save(dir_ / "good.png", RandomImage(40, 30, 3, 255, 1));
  const std::string good = ReadFile(dir_ / "good.png");
  // Half of the file is cut away; separately, one bit in the middle of the file is flipped, and
  // the expected message for that file names the compressed pixel data.
  WriteFile(dir_ / "cut.png", good.substr(0, good.size() / 2));
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x10;
  WriteFile(dir_ / "flipped.png", flipped);
  WriteFile(dir_ / "notes.txt", "not a picture\n");
  SaveUnhandledPng(dir_ / "palette.png", PNG_COLOR_TYPE_PALETTE, 8);
  SaveUnhandledPng(dir_ / "grey4.png", PNG_COLOR_TYPE_GRAY, 4);
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"missing.png out.png", "cannot read 'missing.png': No such file"},
      {"notes.txt out.png", "'notes.txt' is neither a PNG file nor a video file"},
      {"- out.png < notes.txt", "standard input is neither a PNG file nor a video file"},
      {"cut.png out.png", "'cut.png' ends early: it is cut off before the end of the picture"},
      {"flipped.png out.png", "'flipped.png' is damaged: its compressed pixel data is corrupt"},
      {"palette.png out.png", "8-bit palette PNG is not handled"},
      {"grey4.png out.png", "4-bit grey PNG is not handled"},
      {"good.png /dev/full", "cannot write '/dev/full': No space left on device"},
  };
  for (const auto& c : cases) {
    // ExpectCleanFailure writes "precious" into out.png before each run and checks afterwards that
    // it is unchanged.
    ExpectCleanFailure(c.args, c.message, "out.png");
  }
}

// Tiny files that claim far more than they hold end in one line naming the
// file's fault, in bounded memory; a compressed text chunk that would inflate
// to 64 MB is carried as it is, never inflated.
TEST_F(ToolTest, HostilePicturesCostLittle) {
  const std::string end = Chunk("IEND", "");
  const std::string pixel_row = Deflated(std::string(2, '\0'));
  // This file is only a header and an IEND chunk, so the size in the header alone must stop the
  // tool.
  WriteFile(dir_ / "huge.png", Header(2147483647, 2147483647, 16, 6, 0) + end);
  WriteFile(dir_ / "wide.png", Header(536870925, 8, 8, 2, 0) + Chunk("IDAT", pixel_row) + end);
  WriteFile(dir_ / "interlaced.png", Header(60000, 60000, 8, 0, 1) + end);
  WriteFile(dir_ / "no-rows.png", Header(1000000, 1000000, 16, 6, 1) + Chunk("IDAT", Deflated(std::string(64, '\0'))));
  // An 8-bit grey row of 100000 pixels takes 1 filter byte plus 100000 bytes, so this IDAT holds
  // exactly one row, hence "1 of 100000 rows".
  WriteFile(dir_ / "short.png",
            Header(100000, 100000, 8, 0, 0) + Chunk("IDAT", Deflated(std::string(100001, '\0'))) + end);
  WriteFile(dir_ / "short-interlaced.png",
            Header(2304, 589824, 8, 2, 1) + Chunk("IDAT", Deflated(std::string(1000, '\0'))) + end);
  // The chunk claims a length far beyond the seven bytes that follow, and the file then ends.
  WriteFile(dir_ / "text.png", Header(1, 1, 8, 0, 0) + Chunk("tEXt", "Comment", 2147483647));
  std::string bomb = "Comment";
  // zTXt data is the keyword, a NUL, the compression method 0, then the stream; here the stream
  // inflates to 64 << 20 = 67108864 bytes of 'a'.
  bomb += std::string{0, 0} + Deflated(std::string(64 << 20, 'a'));
  WriteFile(dir_ / "bomb.png", Header(1, 1, 8, 0, 0) + Chunk("zTXt", bomb) + Chunk("IDAT", pixel_row) + end);

#if defined(__SANITIZE_ADDRESS__)
  const std::string limit = "";  // AddressSanitizer reserves terabytes of address space for itself
#else
  // Caps the tool's address space at 512 MiB (536870912 bytes), so any attempt to allocate what
  // these headers claim fails quickly.
  const std::string limit = "prlimit --as=536870912 ";
#endif
  const struct {
    const char* file;
    const char* message;  // empty: converts
  } cases[] = {
      {"huge.png", "'huge.png' claims to be 2147483647x2147483647 pixels; tovrangel reads pictures of at most 1000000"},
      {"wide.png", "'wide.png' claims to be 536870925x8 pixels"},
      {"interlaced.png", "'interlaced.png' is damaged: its IEND chunk is out of place"},
      {"no-rows.png", "'no-rows.png' ends early"},
      {"short.png", "'short.png' is damaged: its pixel data ends early (1 of 100000 rows)"},
      {"short-interlaced.png", "'short-interlaced.png' is damaged: its pixel data ends early"},
      {"text.png", "'text.png' is damaged: its tEXt chunk claims more data than tovrangel reads in one chunk"},
      {"bomb.png", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The command is built here rather than through Run so that timeout and prlimit wrap the tool;
    // the raw status from std::system is checked against 0 for success and decoded with
    // WEXITSTATUS otherwise.
    const int status = std::system(("cd '" + dir_.string() + "' && timeout 120 " + limit + "'" TOVRANGEL_TOOL
                                    "' --threads 2 " + c.file + " out.png 2>stderr.txt")
                                       .c_str());
    const std::string error = Stderr();
    if (*c.message == '\0') {
      EXPECT_EQ(status, 0) << error;
      // The chunk's data must appear byte for byte in the output, compressed stream included,
      // which shows it was copied rather than inflated and compressed again.
      EXPECT_NE(ReadFile(dir_ / "out.png").find(bomb), std::string::npos) << "the zTXt chunk was not carried";
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 3) << error;  // the input's class
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
      // Exactly one newline means a one-line error.
      EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    }
  }
}

// Interlaced pictures arrive pass by pass; the result is the same.
TEST_F(ToolTest, InterlacedPictureConvertsAsPlainOne) {
  // Both files hold the same 8-bit samples, one written plain by the tool's writer and one
  // Adam7-interlaced by libpng; the two outputs are compared after decoding.
  const Image in = RandomImage(37, 23, 3, 255, 9);
  Save(dir_ / "plain.png", in);
  SaveWithLibpng(dir_ / "interlaced.png", 37, 23, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7, Bytes8(in));
  ASSERT_EQ(Run("plain.png plain-out.png"), 0) << Stderr();
  ASSERT_EQ(Run("interlaced.png interlaced-out.png"), 0) << Stderr();
  EXPECT_TRUE(Load(dir_ / "interlaced-out.png").samples == Load(dir_ / "plain-out.png").samples);
}

// A picture whose kind comes from its content, through a FIFO and through
// bash's process substitution, each opened once.
TEST_F(ToolTest, PictureFromAFifoOrAProcessSubstitution) {
  Save(dir_ / "in.png", RandomImage(20, 10, 4, 65535, 3));
  ASSERT_EQ(Run("in.png direct.png"), 0) << Stderr();
  const std::string tool = "'" TOVRANGEL_TOOL "'";
  // The background cat blocks until the tool opens the FIFO. Process substitution is a bash
  // feature, so that step runs under bash -c rather than the sh that std::system starts.
  const std::string shell = "cd '" + dir_.string() + "' && mkfifo in.fifo && { cat in.png > in.fifo & } && " + tool +
                            " in.fifo fifo.png && bash -c \"" + tool + " <(cat in.png) substituted.png\"";
  ASSERT_EQ(std::system(shell.c_str()), 0);
  // Each route must give a file identical byte for byte to the one converted from the plain file.
  EXPECT_EQ(ReadFile(dir_ / "fifo.png"), ReadFile(dir_ / "direct.png"));
  EXPECT_EQ(ReadFile(dir_ / "substituted.png"), ReadFile(dir_ / "direct.png"));
}

// A transparent colour becomes alpha; pHYs and text chunks come along; the
// old colour description goes and sRGB is written.
TEST_F(ToolTest, PictureKeepsTransparencyDensityAndTextAndIsTaggedSrgb) {
  // Pixels 0, 5 and 63 of the 64 get the key colour (10, 20, 30); a random pixel that matches by
  // chance is still handled, because the expected picture tests every pixel.
  Image in = RandomImage(16, 4, 3, 255, 8);
  // png_color_16 fields in order: index, red, green, blue, grey.
  const png_color_16 key{0, 10, 20, 30, 0};
  for (int x : {0, 5, 63}) {
    in.samples[3 * x] = 10, in.samples[3 * x + 1] = 20, in.samples[3 * x + 2] = 30;
  }
  std::string comment(5000, 'c');
  png_text texts[3] = {};
  const char* keys[3] = {"Title", "Comment", "Author"};
  const char* values[3] = {"Hello", comment.c_str(), "\xc3\xa9"};
  // One text of each kind: plain tEXt, compressed zTXt holding the 5000-byte comment, and
  // uncompressed iTXt holding non-ASCII bytes.
  const int compressions[3] = {PNG_TEXT_COMPRESSION_NONE, PNG_TEXT_COMPRESSION_zTXt, PNG_ITXT_COMPRESSION_NONE};
  for (int i = 0; i < 3; ++i) {
    texts[i].compression = compressions[i];
    texts[i].key = const_cast<char*>(keys[i]);
    texts[i].text = const_cast<char*>(values[i]);
  }
  SaveWithLibpng(dir_ / "in.png", 16, 4, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, Bytes8(in),
                 [&](png_structp png, png_infop info) {
                   png_set_tRNS(png, info, nullptr, 0, &key);
                   // The two densities differ, so a swap of x and y would be caught.
                   png_set_pHYs(png, info, 2835, 2834, PNG_RESOLUTION_METER);
                   png_set_text(png, info, texts, 3);
                   // gAMA and cHRM are written only so the test can check that they are gone from
                   // the output.
                   png_set_gAMA(png, info, 0.45);
                   png_set_cHRM(png, info, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
                 });
  ASSERT_EQ(Run("in.png out.png"), 0) << Stderr();

  // The expected picture is the input with alpha added, 0 where the key colour matches and 255
  // elsewhere, then converted as the tool converts it.
  Image expected{16, 4, {4, 255}, {}, {}, false, {}};
  for (std::size_t i = 0; i < in.samples.size(); i += 3) {
    const bool transparent = in.samples[i] == 10 && in.samples[i + 1] == 20 && in.samples[i + 2] == 30;
    expected.samples.insert(expected.samples.end(), in.samples.begin() + i, in.samples.begin() + i + 3);
    expected.samples.push_back(transparent ? 0 : 255);
  }
  tool::ThreadPool pool(2);
  tool::ConvertImage(expected, false, pool);
  EXPECT_TRUE(Load(dir_ / "out.png").samples == expected.samples);

  // The output is read back with libpng to check its colour type, density and texts independently
  // of the tool's reader.
  std::FILE* f = std::fopen((dir_ / "out.png").c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_read_info(png, info);
  EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB_ALPHA);
  png_uint_32 density_x = 0, density_y = 0;
  int unit = 0;
  EXPECT_NE(png_get_pHYs(png, info, &density_x, &density_y, &unit), 0u);
  EXPECT_EQ(density_x, 2835u);
  EXPECT_EQ(density_y, 2834u);
  EXPECT_EQ(unit, PNG_RESOLUTION_METER);
  png_textp read_texts = nullptr;
  int count = png_get_text(png, info, &read_texts, nullptr);
  ASSERT_EQ(count, 3);
  // Each text must keep its keyword, value, compression kind and position.
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(read_texts[i].key, keys[i]);
    EXPECT_STREQ(read_texts[i].text, values[i]);
    EXPECT_EQ(read_texts[i].compression, compressions[i]);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  // Reading an sRGB chunk makes libpng report gAMA and cHRM too: look at the bytes.
  const std::string written = ReadFile(dir_ / "out.png");
  // Chunk names are searched for in the raw bytes.
  EXPECT_NE(written.find("sRGB"), std::string::npos);
  EXPECT_EQ(written.find("gAMA"), std::string::npos);
  EXPECT_EQ(written.find("cHRM"), std::string::npos);
}

}  // namespace
}  // namespace tovrangel
