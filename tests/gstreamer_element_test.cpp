// The GStreamer element in gst-launch-1.0 pipelines: for each format it
// takes, frames of random codes (beyond black, white and the R'G'B' cube)
// come out with the same codes as the tovrangel command gives for the same
// frames read from a file; the caps out say sRGB's transfer; a pipeline that
// changes size and format midway renegotiates; a format it cannot take is
// refused with a line that says so.
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/hosts_fixture.h"

namespace tovrangel {
namespace {

// Frames per case when the command writes FFV1 video; FramesOf gives PNG picture cases one frame
// instead.
constexpr int kFrames = 2;

// One row per test: a GStreamer format, the FFmpeg layout of the same samples, and how to build
// and run the command on the same frames. Codes made for `layout` are written through
// `reference`'s descriptor, so the two must list the same components in the same order.
struct ElementCase {
  const char* gst;          // the caps' format
  AVPixelFormat layout;     // FFmpeg's description of its samples
  bool swapped;             // chroma planes in GStreamer's other order (YV12)
  AVPixelFormat reference;  // the raw frames the command's input is made of, and its output read as
  const char* options;      // the command's, writing FFV1; nullptr: the frame as a PNG picture
  const char* colorimetry;  // the caps'
  const char* chroma_site;  // the caps', "" for none
  const char* tags;         // FFmpeg's options that declare the same in the command's input
  // The frame's size in pixels. It goes into the caps, the raw file sizes, and the command's -s.
  int32_t width;
  int32_t height;
  // Adds interlace-mode and field-order to the caps (see CapsOf). The interlaced row's tags give
  // the command's input -field_order tt to match.
  bool interlaced = false;
};

// clang-format off
const ElementCase kCases[] = {
    {"I420",      AV_PIX_FMT_YUV420P,     false, AV_PIX_FMT_YUV420P,     "--chroma 420 --depth 8",  "bt709",   "mpeg2",
     "-colorspace bt709 -color_range tv -chroma_sample_location left", 64, 48},
    {"I420",      AV_PIX_FMT_YUV420P,     false, AV_PIX_FMT_YUV420P,     "--chroma 420 --depth 8",  "1:4:0:0", "jpeg",
     "-colorspace smpte170m -color_range pc -chroma_sample_location center", 33, 17},
    {"I420",      AV_PIX_FMT_YUV420P,     false, AV_PIX_FMT_YUV420P,     "--chroma 420 --depth 8",  "bt709",   "mpeg2",
     "-colorspace bt709 -color_range tv -chroma_sample_location left -field_order tt", 64, 48, true},
    {"YV12",      AV_PIX_FMT_YUV420P,     true,  AV_PIX_FMT_YUV420P,     "--chroma 420 --depth 8",  "bt709",   "mpeg2",
     "-colorspace bt709 -color_range tv -chroma_sample_location left", 33, 17},
    {"Y42B",      AV_PIX_FMT_YUV422P,     false, AV_PIX_FMT_YUV422P,     "--chroma 422 --depth 8",  "1:6:0:0", "cosited",
     "-colorspace bt2020nc -color_range pc -chroma_sample_location topleft", 33, 17},
    {"Y444",      AV_PIX_FMT_YUV444P,     false, AV_PIX_FMT_YUV444P,     "--chroma 444 --depth 8",  "bt709",   "",
     "-colorspace bt709 -color_range tv", 17, 9},
    {"I420_10LE", AV_PIX_FMT_YUV420P10LE, false, AV_PIX_FMT_YUV420P10LE, "--chroma 420 --depth 10", "bt2020",  "mpeg2",
     "-colorspace bt2020nc -color_range tv -chroma_sample_location left", 34, 18},
    {"I420_12LE", AV_PIX_FMT_YUV420P12LE, false, AV_PIX_FMT_YUV420P12LE, "--chroma 420 --depth 12", "2:2:0:0", "v-cosited",
     "-colorspace fcc -color_range tv -chroma_sample_location top", 33, 17},
    {"I422_10LE", AV_PIX_FMT_YUV422P10LE, false, AV_PIX_FMT_YUV422P10LE, "--chroma 422 --depth 10", "2:3:0:0", "mpeg2",
     "-colorspace bt709 -color_range tv -chroma_sample_location left", 33, 17},
    {"I422_12LE", AV_PIX_FMT_YUV422P12LE, false, AV_PIX_FMT_YUV422P12LE, "--chroma 422 --depth 12", "1:5:0:0", "jpeg",
     "-colorspace smpte240m -color_range pc -chroma_sample_location center", 40, 20},
    {"Y444_10LE", AV_PIX_FMT_YUV444P10LE, false, AV_PIX_FMT_YUV444P10LE, "--chroma 444 --depth 10", "1:3:0:0", "",
     "-colorspace bt709 -color_range pc", 17, 9},
    {"Y444_16LE", AV_PIX_FMT_YUV444P16LE, false, AV_PIX_FMT_YUV444P16LE, "--chroma 444 --depth 16", "bt709",   "",
     "-colorspace bt709 -color_range tv", 17, 9},
    {"NV12",      AV_PIX_FMT_NV12,        false, AV_PIX_FMT_YUV420P,     "--chroma 420 --depth 8",  "bt709",   "jpeg",
     "-colorspace bt709 -color_range tv -chroma_sample_location center", 64, 48},
    {"NV21",      AV_PIX_FMT_NV21,        false, AV_PIX_FMT_YUV420P,     "--chroma 420 --depth 8",  "2:4:0:0", "cosited",
     "-colorspace smpte170m -color_range tv -chroma_sample_location topleft", 33, 17},
    {"NV16",      AV_PIX_FMT_NV16,        false, AV_PIX_FMT_YUV422P,     "--chroma 422 --depth 8",  "bt709",   "mpeg2",
     "-colorspace bt709 -color_range tv -chroma_sample_location left", 33, 17},
    {"NV24",      AV_PIX_FMT_NV24,        false, AV_PIX_FMT_YUV444P,     "--chroma 444 --depth 8",  "1:4:0:0", "",
     "-colorspace smpte170m -color_range pc", 17, 9},
    {"P010_10LE", AV_PIX_FMT_P010LE,      false, AV_PIX_FMT_YUV420P10LE, "--chroma 420 --depth 10", "bt2020",  "mpeg2",
     "-colorspace bt2020nc -color_range tv -chroma_sample_location left", 34, 18},
    {"P016_LE",   AV_PIX_FMT_P016LE,      false, AV_PIX_FMT_YUV420P16LE, "--chroma 420 --depth 16", "bt709",   "mpeg2",
     "-colorspace bt709 -color_range tv -chroma_sample_location left", 33, 17},
    {"RGBA",      AV_PIX_FMT_RGBA,        false, AV_PIX_FMT_RGBA,        nullptr, "sRGB", "", "", 33, 17},
    {"ARGB",      AV_PIX_FMT_ARGB,        false, AV_PIX_FMT_RGBA,        nullptr, "sRGB", "", "", 17, 9},
    {"BGRx",      AV_PIX_FMT_BGR0,        false, AV_PIX_FMT_RGB24,       nullptr, "sRGB", "", "", 17, 9},
    {"RGB",       AV_PIX_FMT_RGB24,       false, AV_PIX_FMT_RGB24,       nullptr, "sRGB", "", "", 31, 7},
    {"GBRA",      AV_PIX_FMT_GBRAP,       false, AV_PIX_FMT_RGBA,        nullptr, "sRGB", "", "", 17, 9},
    {"RGBA64_LE", AV_PIX_FMT_RGBA64LE,    false, AV_PIX_FMT_RGBA64BE,    nullptr, "sRGB", "", "", 17, 9},
    {"GBR_10LE",  AV_PIX_FMT_GBRP10LE,    false, AV_PIX_FMT_GBRP10LE,    "--depth 10", "sRGB", "", "", 17, 9},
};
// clang-format on

std::string Name(const ElementCase& c) {
  // The label for SCOPED_TRACE. For example, kCases[2] gives "I420 64x48 bt709 mpeg2 interlaced";
  // an empty chroma site adds nothing.
  return std::string(c.gst) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.colorimetry +
         (*c.chroma_site ? std::string(" ") + c.chroma_site : "") + (c.interlaced ? " interlaced" : "");
}

// A PNG holds one picture, and CommandOutput makes it with -frames:v 1, so picture cases get one
// frame and FFV1 cases get kFrames.
int FramesOf(const ElementCase& c) { return c.options != nullptr ? kFrames : 1; }

// Random codes over the whole range of each component's depth.
std::vector<Codes> RandomFrames(const ElementCase& c, unsigned seed) {
  // The element's input layout decides each component's depth and plane size.
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.layout);
  // Seeded so that each case gives the same frames on every run.
  std::mt19937 random(seed);
  std::vector<Codes> frames(FramesOf(c));
  for (Codes& frame : frames) {
    for (int k = 0; k < d->nb_components; ++k) {
      // Codes run from 0 to 2^depth − 1; for example, a 10-bit component draws from 0..1023.
      std::uniform_int_distribution<int> code(0, (1 << d->comp[k].depth) - 1);
      // Each component gets the size of its own plane, so subsampled chroma is smaller than luma.
      frame.c.emplace_back(static_cast<std::size_t>(ComponentWidth(d, k, c.width)) * ComponentHeight(d, k, c.height));
      for (uint16_t& v : frame.c.back()) v = static_cast<uint16_t>(code(random));
    }
  }
  return frames;
}

// GStreamer's layout of the case's frames: each plane where its video info puts it.
struct GstLayout {
  // Filled by LayoutOf with GStreamer's offsets, strides and frame size for the case's format and
  // size.
  GstVideoInfo info;
  // A reference, so the case must outlive the layout; the cases passed in are all entries of
  // kCases.
  const ElementCase& c;
  tool::Planes PlanesIn(uint8_t* frame) const {
    tool::Planes p{};
    for (guint i = 0; i < GST_VIDEO_INFO_N_PLANES(&info); ++i) {
      // For swapped formats, planes 1 and 2 trade places (i = 1 reads plane 2, and i = 2 reads
      // plane 1), while plane 0 stays. YV12's frames are thus read and written in FFmpeg's
      // component order.
      const guint from = c.swapped && i > 0 ? 3 - i : i;
      p.data[i] = frame + GST_VIDEO_INFO_PLANE_OFFSET(&info, from);
      p.linesize[i] = GST_VIDEO_INFO_PLANE_STRIDE(&info, from);
    }
    return p;
  }
};

GstLayout LayoutOf(const ElementCase& c) {
  GstLayout layout{{}, c};
  // The format string must be one GStreamer knows; the frame bytes then follow the same layout
  // rawvideoparse and the element use for these caps.
  gst_video_info_set_format(&layout.info, gst_video_format_from_string(c.gst), c.width, c.height);
  return layout;
}

std::string CapsOf(const ElementCase& c) {
  // For example, case 0 gives
  // "video/x-raw,format=I420,width=64,height=48,framerate=25/1,colorimetry=bt709,chroma-site=mpeg2".
  // The 25/1 matches the command input's -r 25.
  std::string caps = std::string("video/x-raw,format=") + c.gst + ",width=" + std::to_string(c.width) +
                     ",height=" + std::to_string(c.height) + ",framerate=25/1,colorimetry=" + c.colorimetry;
  if (*c.chroma_site) caps += std::string(",chroma-site=") + c.chroma_site;
  if (c.interlaced) caps += ",interlace-mode=interleaved,field-order=top-field-first";
  return caps;
}

class GstreamerElementTest : public HostsTest {
 protected:
  // Initialises GStreamer in this process once for the suite, because the helpers parse formats,
  // caps and colorimetry strings with its library.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  void SetUp() override {
    HostsTest::SetUp();
    if (!Have("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed (Debian's gstreamer1.0-tools)";
    // The registry made first, with no eye on leaks: GStreamer loads every
    // plug-in there is to make it, and some of them leak.
    Shell(Host() + "gst-inspect-1.0 tovrangel >/dev/null");
  }

  // The command's output for the frames, read from a file as the command reads video and pictures.
  std::vector<Codes> CommandOutput(const ElementCase& c, const std::vector<Codes>& frames, const std::string& name) {
    // Every frame in the raw file takes this many bytes in the reference format; reading back
    // depends on the same count.
    const std::size_t bytes = FfmpegFrameBytes(c.reference, c.width, c.height);
    const AVPixFmtDescriptor* ref = av_pix_fmt_desc_get(c.reference);
    std::string raw;
    for (const Codes& frame : frames) {
      std::string one(bytes, '\0');
      WriteCodes(ref, FfmpegPlanes(c.reference, c.width, c.height, reinterpret_cast<uint8_t*>(one.data())), c.width,
                 c.height, frame);
      raw += one;
    }
    // The frames laid end to end, as ffmpeg's rawvideo demuxer reads them with the given -pix_fmt
    // and -s.
    WriteFile(dir_ / (name + ".raw"), raw);
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string read = std::string(kFfmpeg) + "-f rawvideo -pix_fmt " + av_get_pix_fmt_name(c.reference) +
                             " -s " + size + " -r 25 -i " + name + ".raw ";
    const std::string in = name + (c.options != nullptr ? ".mkv" : ".png");
    const std::string out = name + "-out" + (c.options != nullptr ? ".mkv" : ".png");
    // Video cases become FFV1 in Matroska, carrying the tags that declare the caps' colour
    // description. Picture cases become one PNG frame.
    Shell(read + (c.options != nullptr ? std::string("-c:v ffv1 ") + c.tags : std::string("-frames:v 1")) + " " + in);
    // FFV1 output with the row's chroma and depth options keeps the command's codes lossless for
    // comparison.
    EXPECT_EQ(Run(in + " " + out + (c.options != nullptr ? std::string(" --codec ffv1 ") + c.options : "")), 0)
        << Stderr();
    Shell(std::string(kFfmpeg) + "-i " + out + " -f rawvideo -pix_fmt " + av_get_pix_fmt_name(c.reference) + " " +
          name + "-out.raw");
    std::string converted = ReadFile(dir_ / (name + "-out.raw"));
    // The size is checked first; the resize then lets a short output still be split into frames
    // (zero-padded) rather than read past its end.
    EXPECT_EQ(converted.size(), bytes * frames.size());
    converted.resize(bytes * frames.size());
    std::vector<Codes> result;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      uint8_t* frame = reinterpret_cast<uint8_t*>(converted.data()) + i * bytes;
      result.push_back(ReadCodes(ref, FfmpegPlanes(c.reference, c.width, c.height, frame), c.width, c.height));
    }
    return result;
  }

  // The frames in GStreamer's layout, and the part of a gst-launch-1.0 line that reads them.
  std::string ElementInput(const ElementCase& c, const std::vector<Codes>& frames, const std::string& name) {
    // Each frame takes GST_VIDEO_INFO_SIZE bytes, so rawvideoparse with the same caps cuts the
    // file back into the same frames.
    const GstLayout layout = LayoutOf(c);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.layout);
    std::string raw;
    for (const Codes& frame : frames) {
      std::string one(GST_VIDEO_INFO_SIZE(&layout.info), '\0');
      WriteCodes(d, layout.PlanesIn(reinterpret_cast<uint8_t*>(one.data())), c.width, c.height, frame);
      raw += one;
    }
    WriteFile(dir_ / (name + ".gst"), raw);
    // Single quotes keep the shell from splitting or interpreting the caps. Callers append the
    // rest of the pipeline after rawvideoparse.
    return "filesrc location=" + name + ".gst ! queue ! '" + CapsOf(c) + "' ! rawvideoparse use-sink-caps=true";
  }

  // Frames that the element wrote to `file`, from `offset`.
  std::vector<Codes> ElementFrames(const ElementCase& c, const std::string& bytes, std::size_t& offset, int count) {
    // Rebuilt from the case, so a caller can read parts of one output file that have different
    // formats.
    const GstLayout layout = LayoutOf(c);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.layout);
    std::vector<Codes> frames;
    std::string frame;
    for (int i = 0; i < count; ++i) {
      // std::min keeps substr from throwing once offset passes the end; a missing frame then comes
      // back short, is reported, and is zero-filled so the comparison still runs.
      frame = bytes.substr(std::min(offset, bytes.size()), GST_VIDEO_INFO_SIZE(&layout.info));
      EXPECT_EQ(frame.size(), GST_VIDEO_INFO_SIZE(&layout.info)) << "frame " << i << " is missing";
      frame.resize(GST_VIDEO_INFO_SIZE(&layout.info));
      // Offset is shared with the caller and advances frame by frame, so consecutive calls walk
      // one file in order and the caller can check the file ends there.
      offset += frame.size();
      frames.push_back(ReadCodes(d, layout.PlanesIn(reinterpret_cast<uint8_t*>(frame.data())), c.width, c.height));
    }
    return frames;
  }

  // Runs gst-launch-1.0 with the words after it; returns what it printed.
  std::string Launch(const std::string& pipeline, int expected_status = 0) {
    // Running in dir_ lets the pipelines use bare file names. -v makes gst-launch-1.0 print each
    // negotiated caps, which CapsOut parses; both output streams go to launch.txt.
    const std::string command =
        "cd '" + dir_.string() + "' && " + Host(true) + "gst-launch-1.0 -v " + pipeline + " >launch.txt 2>&1";
    const int status = std::system(command.c_str());
    const std::string printed = ReadFile(dir_ / "launch.txt");
    // A run ended by a signal counts as -1, so it never matches an expected exit status.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, expected_status) << pipeline << "\n" << printed;
    return printed;
  }
};

// The colour components of the element's frames are the command's; alpha is the input's.
void ExpectSameCodes(const ElementCase& c, const std::vector<Codes>& input, const std::vector<Codes>& command,
                     const std::vector<Codes>& element) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.layout);
  ASSERT_EQ(element.size(), input.size());
  for (std::size_t f = 0; f < element.size(); ++f) {
    for (int k = 0; k < d->nb_components; ++k) {
      // Only four-component layouts have an index 3; it is alpha, which the element must pass
      // through.
      const bool alpha = k == 3;
      EXPECT_EQ(element[f].c[k], alpha ? input[f].c[k] : command[f].c[k])
          << "frame " << f << ", component " << k << (alpha ? " (alpha)" : "");
    }
    // The first component (luma, or red) must change in every frame, which catches an element that
    // passes frames through untouched.
    EXPECT_NE(element[f].c[0], input[f].c[0]) << "frame " << f << " came out unchanged";
  }
}

// The caps on the element's source pad, as gst-launch-1.0 -v prints them.
GstVideoInfo CapsOut(const std::string& printed, const std::string& element) {
  GstVideoInfo info;
  gst_video_info_init(&info);
  const std::string key = element + ".GstPad:src: caps = ";
  // rfind takes the last caps printed, so after a renegotiation this is the final format.
  const std::size_t at = printed.rfind(key);
  EXPECT_NE(at, std::string::npos) << printed;
  // On failure the initialised info comes back, so the callers' own expectations fail instead of
  // reading garbage.
  if (at == std::string::npos) return info;
  const std::size_t end = printed.find('\n', at);
  GstCaps* caps = gst_caps_from_string(printed.substr(at + key.size(), end - at - key.size()).c_str());
  // Parses the printed caps text back into video info so callers can compare enums instead of
  // strings.
  EXPECT_TRUE(caps != nullptr && gst_video_info_from_caps(&info, caps)) << printed.substr(at, end - at);
  if (caps != nullptr) gst_caps_unref(caps);
  return info;
}

// Each format and colorimetry of the table, a test of its own.
class GstreamerFormatTest : public GstreamerElementTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(GstreamerFormatTest, GivesTheCommandsCodesAndSaysSrgb) {
  const ElementCase& c = kCases[GetParam()];
  SCOPED_TRACE(Name(c));
  // The seed depends on the case index, so each case gets its own frames.
  const std::vector<Codes> frames = RandomFrames(c, static_cast<unsigned>(GetParam()) + 1);
  const std::vector<Codes> command = CommandOutput(c, frames, "case");
  const std::string printed = Launch(ElementInput(c, frames, "case") + " ! tovrangel ! filesink location=out.gst");
  std::size_t offset = 0;
  const std::string out = ReadFile(dir_ / "out.gst");
  ExpectSameCodes(c, frames, command, ElementFrames(c, out, offset, FramesOf(c)));
  EXPECT_EQ(offset, out.size()) << "more frames than went in";

  const GstVideoInfo caps = CapsOut(printed, "tovrangel0");
  EXPECT_EQ(caps.colorimetry.transfer, GST_VIDEO_TRANSFER_SRGB);
  // YUV cases only (GBR_10LE has options but is RGB). The output is limited range even for rows
  // whose tags say -color_range pc. The input's matrix is kept; chroma sits at MPEG-2's site when
  // subsampled, and at none for 4:4:4.
  if (c.options != nullptr && std::string(c.gst).find("GBR") == std::string::npos) {
    GstVideoColorimetry in;
    ASSERT_TRUE(gst_video_colorimetry_from_string(&in, c.colorimetry));
    EXPECT_EQ(caps.colorimetry.range, GST_VIDEO_COLOR_RANGE_16_235);
    EXPECT_EQ(caps.colorimetry.matrix, in.matrix);
    const bool subsampled = std::string(c.options).find("444") == std::string::npos;
    EXPECT_EQ(caps.chroma_site, subsampled ? GST_VIDEO_CHROMA_SITE_MPEG2 : GST_VIDEO_CHROMA_SITE_UNKNOWN);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, GstreamerFormatTest, ::testing::Range<std::size_t>(0, std::size(kCases)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           // Test names may only hold letters, digits and underscores. For
                           // example, case 6 becomes "I420_10LE_6", and the index keeps the
                           // repeated I420 rows apart.
                           std::string name = std::string(kCases[info.param].gst) + "_" + std::to_string(info.param);
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Bytes of a pixel that belong to no component (BGRx's x) are the input's.
TEST_F(GstreamerElementTest, UnusedBytesAreTheInputs) {
  // The twenty-fifth row from the end counts back to index 20; the assertion catches a reordered
  // table.
  const ElementCase& c = kCases[std::size(kCases) - 5];
  ASSERT_STREQ(c.gst, "BGRx");
  ElementInput(c, RandomFrames(c, 7), "case");
  std::string in = ReadFile(dir_ / "case.gst");
  // In BGRx every fourth byte from byte 3 is x. These bytes get a pattern (i * 7, wrapping) so
  // they differ from anything the element would write itself.
  for (std::size_t i = 3; i < in.size(); i += 4) in[i] = static_cast<char>(i * 7);
  WriteFile(dir_ / "case.gst", in);
  Launch("filesrc location=case.gst ! queue ! '" + CapsOf(c) +
         "' ! rawvideoparse use-sink-caps=true ! tovrangel ! filesink location=out.gst");
  const std::string out = ReadFile(dir_ / "out.gst");
  // BGRx in gives BGRx out, so the file sizes must match byte for byte.
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 3; i < in.size(); i += 4) ASSERT_EQ(out[i], in[i]) << "byte " << i;
}

// One stream whose size and format change twice: each part is converted as
// its own format, with the command's codes.
TEST_F(GstreamerElementTest, ChangesOfSizeAndFormatMidwayRenegotiate) {
  const ElementCase* parts[] = {&kCases[0], &kCases[12], &kCases[18]};  // I420 64x48, NV12 64x48, RGBA 33x17
  // concat plays its inputs one after another in one stream, so the element sees its caps change
  // twice. n-threads=3 runs the changes with more than one thread.
  std::string pipeline = "concat name=c ! tovrangel n-threads=3 ! filesink location=out.gst";
  std::vector<std::vector<Codes>> inputs, commands;
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    const std::string name = "part" + std::to_string(i);
    // I420 and NV12 give two frames each, and RGBA gives one.
    inputs.push_back(RandomFrames(*parts[i], 20 + i));
    commands.push_back(CommandOutput(*parts[i], inputs.back(), name));
    // Each part's reader links to a new request pad of the concat named c.
    pipeline += ' ' + ElementInput(*parts[i], inputs.back(), name) + " ! c.";
  }
  const std::string printed = Launch(pipeline);
  const std::string out = ReadFile(dir_ / "out.gst");
  std::size_t offset = 0;
  // The parts are read back in the order they went in, with one offset running through the whole
  // file.
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    SCOPED_TRACE(Name(*parts[i]));
    ExpectSameCodes(*parts[i], inputs[i], commands[i],
                    ElementFrames(*parts[i], out, offset, static_cast<int>(inputs[i].size())));
  }
  EXPECT_EQ(offset, out.size());
  // The last caps printed are the RGBA part's, so the element renegotiated each time rather than
  // keeping the first format.
  EXPECT_EQ(CapsOut(printed, "tovrangel0").finfo->format, GST_VIDEO_FORMAT_RGBA) << "the last caps out";
}

// A format the element does not take: refused at negotiation, in words that
// name it, whether the peer asks first or sends its caps unasked.
TEST_F(GstreamerElementTest, FormatsItCannotTakeAreRefusedInWords) {
  // videotestsrc asks what the element takes before choosing; YUY2 is not among its formats, so
  // linking fails and gst-launch-1.0 exits with 1.
  std::string printed = Launch("videotestsrc num-buffers=1 ! video/x-raw,format=YUY2 ! tovrangel ! fakesink", 1);
  EXPECT_NE(printed.find("tovrangel0 can't handle caps video/x-raw, format=(string)YUY2"), std::string::npos)
      << printed;
  // One YUY2 frame of 64x48 at two bytes a pixel (6144 bytes), every byte 0x80.
  WriteFile(dir_ / "frame.raw", std::string(64 * 48 * 2, '\x80'));
  printed =
      Launch("filesrc location=frame.raw ! rawvideoparse format=yuy2 width=64 height=48 ! tovrangel ! fakesink", 1);
  // The element's own error names the format it got and lists what it takes, starting with I420
  // and YV12.
  EXPECT_NE(printed.find("ERROR: from element /GstPipeline:pipeline0/GstTovrangel:tovrangel0: tovrangel cannot take "
                         "YUY2: it takes raw frames of { I420, YV12,"),
            std::string::npos)
      << printed;
}

// The element loads cleanly and describes itself.
TEST_F(GstreamerElementTest, InspectsCleanly) {
  // stderr is merged in so that warnings from loading the plug-in are checked too.
  const std::string printed = Shell(Host() + "gst-inspect-1.0 tovrangel 2>&1");
  for (const char* line : {"Long-name                Tovrangel", "Klass                    Filter/Effect/Video",
                           "n-threads", "Default: 0", "I420", "P010_10LE", "RGBA64_LE"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
  }
  // None of these may appear anywhere in gst-inspect-1.0's output for the element.
  for (const char* bad : {"CRITICAL", "WARNING", "ERROR", "blacklisted"}) {
    EXPECT_EQ(printed.find(bad), std::string::npos) << bad << "\n" << printed;
  }
}

}  // namespace
}  // namespace tovrangel
