// Damaged and hostile videos, made here from valid ones: each is one line on
// standard error, a non-zero exit, OUT as it was and no temporary file left,
// with the decoders' threads on.
#include <algorithm>
#include <cstdint>
#include <random>

#include "tests/tool_fixture.h"

namespace tovrangel {
namespace {

// `data` with one to eight bytes past its first eighth changed, as chosen by
// `seed` (the same bytes on every machine).
std::string FlipBytes(std::string data, uint32_t seed) {
  std::mt19937 random(seed);
  const uint32_t flips = 1 + random() % 8;
  for (uint32_t i = 0; i < flips; ++i) {
    const std::size_t at = data.size() / 8 + random() % (data.size() - data.size() / 8);
    data[at] = static_cast<char>(data[at] ^ (1 + random() % 255));
  }
  return data;
}

// `mkv` with the Matroska PixelWidth and PixelHeight of 256 (two bytes each)
// made `side`.
std::string ClaimSize(std::string mkv, uint16_t side) {
  for (const char id : {'\xB0', '\xBA'}) {
    const auto at = mkv.find(std::string{id, '\x82', '\x01', '\x00'});
    if (at == std::string::npos) return "";
    mkv[at + 2] = static_cast<char>(side >> 8);
    mkv[at + 3] = static_cast<char>(side & 0xFF);
  }
  return mkv;
}

class DamagedVideoTest : public ToolTest {
 protected:
  std::string Make(const std::string& encode, const std::string& name) {
    Shell(std::string(kFfmpeg) + encode + " " + name);
    return ReadFile(dir_ / name);
  }
};

TEST_F(DamagedVideoTest, DamageIsOneLineUnderFrameThreads) {
  const std::string source = "-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 ";
  const std::string mpeg4 = Make(source + "-c:v mpeg4", "valid.avi");
  const std::string h264 = Make(source + "-c:v libx264 -pix_fmt yuv420p", "valid.mkv");
  const std::string prores = Make(source + "-c:v prores", "valid.mov");
  const std::string flat = "-f lavfi -i color=c=gray:size=256x256:rate=10:duration=1 ";
  const std::string ffv1 = Make(flat + "-c:v ffv1", "flat.mkv");  // Golomb-Rice coded, some 150 bytes a frame
  const struct {
    std::string name;
    std::string data;
    std::string options;
    std::string message;
  } cases[] = {
      // FFmpeg 5.1's MPEG-4 part 2 decoder asserted on these with frame
      // threads where errors explode.
      {"mpeg4-1.avi", FlipBytes(mpeg4, 0), "", "is damaged"},
      {"mpeg4-2.avi", FlipBytes(mpeg4, 4), "", "is damaged"},
      {"mpeg4-3.avi", FlipBytes(mpeg4, 15), "", "is damaged"},
      {"h264.mkv", FlipBytes(h264, 3), "", "cannot decode the video of 'h264.mkv'"},
      // ProRes conceals damage in a frame it hands out flagged.
      {"prores.mov", FlipBytes(prores, 5), "", "cannot decode the video of 'prores.mov'"},
      // A header that claims a huge frame: refused within the budget, or, by
      // FFV1's decoder, where the frame's bytes cannot hold it.
      {"claims-8192.mkv", ClaimSize(ffv1, 8192), "--memory 512M ",
       "has frames of 8192x8192, which take at least 3.0 GiB to convert, more than the 512 MiB allowed (--memory "
       "sets it)"},
      {"claims-16000.mkv", ClaimSize(ffv1, 16000), "--memory 4G ", "more than the 4.0 GiB allowed"},
      {"claims-4096.mkv", ClaimSize(ffv1, 4096), "--memory 3G ", "cannot decode the video of 'claims-4096.mkv': Invalid data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.data.empty());
    WriteFile(dir_ / c.name, c.data);
    ExpectCleanFailure("-q --threads 4 " + c.options + c.name + " out.mkv", c.message, "out.mkv");
  }
}

// Under an address-space limit and without --memory, the budget comes from
// what the limit leaves: a claimed huge frame is one line, while a small
// video converts within the same limit.
TEST_F(DamagedVideoTest, BudgetFollowsTheAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  const std::string flat = Make("-f lavfi -i color=c=gray:size=256x256:rate=10:duration=1 -c:v ffv1", "flat.mkv");
  WriteFile(dir_ / "claims-8192.mkv", ClaimSize(flat, 8192));
  const std::string limit = "ulimit -v 3000000 &&";  // KiB: under 3 GiB
  WriteFile(dir_ / "out.mkv", "precious");
  EXPECT_NE(Run("-q --threads 4 claims-8192.mkv out.mkv", limit), 0);
  const std::string error = Stderr();
  EXPECT_NE(error.find("has frames of 8192x8192, which take at least 3.0 GiB to convert, more than the"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("(--memory sets it)\n"), std::string::npos) << error;
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
  EXPECT_EQ(ReadFile(dir_ / "out.mkv"), "precious");
  ASSERT_EQ(Run("-q --threads 4 flat.mkv small.mkv", limit), 0) << Stderr();
#endif
}

}  // namespace
}  // namespace tovrangel
