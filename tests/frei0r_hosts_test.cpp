// The frei0r filter in its hosts, each loading it as users do: FFmpeg's
// frei0r filter, GStreamer's frei0r elements and MLT's melt. Each gives, for
// an 8-bit R'G'B'A frame holding every code in each component, the bytes of
// the tovrangel command's own 8-bit R'G'B' route: the curves on each code,
// rounded once, alpha untouched.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/hosts_fixture.h"

namespace tovrangel {
namespace {

// FFmpeg's frei0r filter hands the filter its frames with rows padded to 64
// bytes, as if they were not: 16 pixels a row keep the rows whole.
constexpr int kWidth = 64, kHeight = 16;
const std::string kSize = std::to_string(kWidth) + "x" + std::to_string(kHeight);

class Frei0rHostsTest : public HostsTest {
 protected:
  void SetUp() override {
    HostsTest::SetUp();
    std::string rgba(kWidth * kHeight * 4, '\0');
    std::mt19937 random(3);
    for (int i = 0; i < kWidth * kHeight; ++i) {
      rgba[4 * i] = static_cast<char>(i);
      rgba[4 * i + 1] = static_cast<char>(i * 7 + 3);
      rgba[4 * i + 2] = static_cast<char>(255 - i);
      rgba[4 * i + 3] = static_cast<char>(random());
    }
    input_ = rgba;
    WriteFile(dir_ / "in.rgba", rgba);
    Shell(std::string(kFfmpeg) + "-f rawvideo -pix_fmt rgba -s " + kSize + " -i in.rgba -frames:v 1 in.png");
    EXPECT_EQ(Run("in.png command.png"), 0) << Stderr();
    expected_ = RgbaOf("command.png");
    ASSERT_EQ(expected_.size(), input_.size());
    ASSERT_NE(expected_, input_);
  }

  std::string RgbaOf(const std::string& file) {
    Shell(std::string(kFfmpeg) + "-i " + file + " -frames:v 1 -f rawvideo -pix_fmt rgba " + file + ".rgba");
    return ReadFile(dir_ / (file + ".rgba"));
  }

  std::string input_;
  std::string expected_;  // the command's, alpha the input's
};

TEST_F(Frei0rHostsTest, Ffmpeg) {
  Shell(Host() + kFfmpeg + "-i in.png -vf frei0r=tovrangel -f rawvideo -pix_fmt rgba ffmpeg.rgba");
  EXPECT_EQ(ReadFile(dir_ / "ffmpeg.rgba"), expected_);
}

TEST_F(Frei0rHostsTest, GstreamerFrei0rElement) {
  if (!Have("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed (Debian's gstreamer1.0-tools)";
  const std::string elements = Shell(Host() + "gst-inspect-1.0 frei0r 2>&1");
  if (elements.find("No such element or plugin") != std::string::npos) {
    GTEST_SKIP() << "GStreamer's frei0r elements are not installed (Debian's gstreamer1.0-plugins-bad)";
  }
  EXPECT_NE(elements.find("frei0r-filter-tovrangel"), std::string::npos) << elements;
  Shell(Host() + "gst-launch-1.0 -q filesrc location=in.png ! pngdec ! frei0r-filter-tovrangel ! " +
        "filesink location=gstreamer.rgba");
  EXPECT_EQ(ReadFile(dir_ / "gstreamer.rgba"), expected_);
}

TEST_F(Frei0rHostsTest, Melt) {
  if (!Have("melt")) GTEST_SKIP() << "melt is not installed (Debian's melt)";
  // What Kdenlive and Shotcut list the filter by.
  const std::string metadata = Shell(Host() + "melt -query filter=frei0r.tovrangel 2>/dev/null");
  EXPECT_NE(metadata.find("title: Tovrangel"), std::string::npos) << metadata;
  // A profile of the frame's own size, so that MLT scales nothing.
  WriteFile(dir_ / "profile", "description=frame\nframe_rate_num=25\nframe_rate_den=1\nwidth=" +
                                  std::to_string(kWidth) + "\nheight=" + std::to_string(kHeight) +
                                  "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=4\n"
                                  "display_aspect_den=1\ncolorspace=709\n");
  // FFmpeg's PNG decoder, not gdk-pixbuf's, which deadlocks in gettext under the sanitizers' runtime.
  Shell(Host() + "melt -profile '" + (dir_ / "profile").string() + "' avformat:in.png in=0 out=0 " +
        "-filter frei0r.tovrangel -consumer avformat:melt.nut vcodec=rawvideo pix_fmt=rgba an=1 >/dev/null 2>&1");
  EXPECT_EQ(RgbaOf("melt.nut"), expected_);
}

}  // namespace
}  // namespace tovrangel
