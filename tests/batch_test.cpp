// `tovrangel batch`, --report and the exit statuses by class, through the
// tovrangel program on small pictures and clips.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool_fixture.h"

namespace tovrangel {
namespace {

class BatchTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    // Three pictures, a damaged one, a picture of the same name in another
    // folder, a file that is neither picture nor video, and a three-frame
    // clip that declares no colour.
    for (const char* name : {"a", "b", "c"}) {
      Shell(std::string(kFfmpeg) + "-f lavfi -i testsrc2=size=48x32 -frames:v 1 -pix_fmt rgb24 " + name + ".png");
    }
    fs::create_directories(dir_ / "sub");
    fs::copy_file(dir_ / "a.png", dir_ / "sub/a.png");
    WriteFile(dir_ / "bad.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not a picture");
    WriteFile(dir_ / "junk.mp4", "not a video");
    Shell(std::string(kFfmpeg) +
          "-f lavfi -i testsrc2=size=320x240:rate=10 -frames:v 3 -c:v libx264 -pix_fmt yuv420p clip.mp4");
  }

  // The files in `folder`, hidden ones too, by name.
  std::set<std::string> Files(const std::string& folder) {
    std::set<std::string> names;
    if (!fs::exists(dir_ / folder)) return names;
    for (const auto& entry : fs::directory_iterator(dir_ / folder)) names.insert(entry.path().filename().string());
    return names;
  }

  // The report's lines.
  std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(dir_ / path));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
};

// The start of a report line: which file, and what became of it.
std::string Entry(const std::string& in, const std::string& out, const std::string& status) {
  return "{\"in\":\"" + in + "\",\"out\":\"" + out + "\",\"status\":\"" + status + "\",";
}

TEST_F(BatchTest, EachInputConvertedSkippedOrFailedOnItsOwnWithTheExitStatusOfItsClass) {
  const std::string ok = ",\"class\":null,";
  struct Case {
    const char* what;
    const char* args;
    int status;
    std::set<std::string> outputs;    // in o/, the report left out
    std::vector<std::string> report;  // each line's start, in order, and its class where it failed
    const char* error;                // in standard error; "" for none
  } cases[] = {
      {"two inputs for one name", "--out-dir o a.png sub/a.png", 2, {}, {}, "would both be written to 'o/a.png'"},
      {"the same input twice", "--out-dir o a.png b.png a.png", 2, {}, {}, "would both be written"},
      {"an input over itself", "--out-dir . a.png", 2, {}, {}, "would be written over itself"},
      {"no inputs", "--out-dir o", 2, {}, {}, "a batch needs inputs"},
      {"a malformed shard", "--out-dir o --shard 3 a.png", 2, {}, {}, "--shard takes K/N"},
      {"a damaged input among good ones",
       "--out-dir o --report o/r.jsonl a.png bad.png b.png",
       3,
       {"a.png", "b.png"},
       {Entry("a.png", "o/a.png", "converted"), Entry("bad.png", "o/bad.png", "failed") + "\"class\":\"input\"",
        Entry("b.png", "o/b.png", "converted")},
       "'bad.png' is damaged"},
      {"an output that exists",
       "--out-dir o --report o/r.jsonl a.png b.png",
       0,
       {"a.png", "b.png"},
       {Entry("a.png", "o/a.png", "skipped") + "\"class\":null,\"message\":null,\"frames\":0,",
        Entry("b.png", "o/b.png", "converted")},
       "skipped 'a.png': 'o/a.png' exists"},
      {"a picture asked to become a video among videos",
       "--out-dir o --ext .mkv --report o/r.jsonl clip.mp4 a.png",
       2,
       {"clip.mkv"},
       {Entry("clip.mp4", "o/clip.mkv", "converted"), Entry("a.png", "o/a.mkv", "failed") + "\"class\":\"usage\""},
       "give OUT the extension .png"},
      {"frames beyond the memory budget, and an unreadable input: memory outranks it",
       "--out-dir o --ext .mkv --memory 1M --report o/r.jsonl junk.mp4 clip.mp4",
       5,
       {},
       {Entry("junk.mp4", "o/junk.mkv", "failed") + "\"class\":\"input\"",
        Entry("clip.mp4", "o/clip.mkv", "failed") + "\"class\":\"memory\""},
       "allowed (--memory sets it)"},
      {"a folder that cannot be made", "--out-dir a.png/o b.png", 4, {}, {}, "cannot make the folder 'a.png/o'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "o");
    if (std::string(c.what) == "an output that exists") {
      fs::create_directories(dir_ / "o");
      WriteFile(dir_ / "o/a.png", "precious");
    }
    EXPECT_EQ(Run(std::string("batch ") + c.args), c.status) << Stderr();
    EXPECT_NE(Stderr().find(c.error), std::string::npos) << Stderr();
    std::set<std::string> outputs = Files("o");
    outputs.erase("r.jsonl");
    EXPECT_EQ(outputs, c.outputs);
    if (c.report.empty()) continue;
    const std::vector<std::string> lines = Lines("o/r.jsonl");
    ASSERT_EQ(lines.size(), c.report.size()) << ReadFile(dir_ / "o/r.jsonl");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with(c.report[i].substr(0, c.report[i].find("\"class\"")))) << lines[i];
      const auto class_at = c.report[i].find("\"class\"");
      const std::string expected_class = class_at == std::string::npos ? ok : c.report[i].substr(class_at);
      EXPECT_NE(lines[i].find(expected_class), std::string::npos) << lines[i];
    }
  }
}

TEST_F(BatchTest, SingleRunsExitWithTheStatusOfTheirClass) {
  const struct {
    const char* args;
    int status;
  } cases[] = {
      {"--bogus a.png out.png", 2},         // usage
      {"a.png", 2},                         // usage: no OUT
      {"--threads 0 a.png out.png", 2},     // usage
      {"--size 8x8 a.png out.yc", 2},       // usage: --format missing
      {"missing.png out.png", 3},           // input
      {"bad.png out.png", 3},               // input
      {"a.png no-folder/out.png", 4},       // output
      {"--memory 1M clip.mp4 out.mkv", 5},  // memory
      {"a.png out.png", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args), c.status) << c.args << "\n" << Stderr();
  }
  EXPECT_EQ(Run("--report report.jsonl no-folder.png out.png"), 3);
  EXPECT_TRUE(ReadFile(dir_ / "report.jsonl")
                  .starts_with(Entry("no-folder.png", "out.png", "failed") +
                               "\"class\":\"input\",\"message\":\"cannot read 'no-folder.png': No such file"))
      << ReadFile(dir_ / "report.jsonl");
}

// N shards of one list, numbered 0 to N - 1 or 1 to N, convert each input once.
TEST_F(BatchTest, ShardsOfOneListCoverEveryInputExactlyOnce) {
  WriteFile(dir_ / "list.txt", "a.png\nb.png\r\n\nc.png\nbad.png\n");
  std::multiset<std::string> seen;
  for (int k = 1; k <= 3; ++k) {
    const std::string shard = std::to_string(k) + "/3";
    Run("batch --out-dir o --list list.txt sub/a.png --ext .png --shard " + shard + " --report r" +
        std::to_string(k) + ".jsonl");
    for (const std::string& line : Lines("r" + std::to_string(k) + ".jsonl")) {
      seen.insert(line.substr(0, line.find("\",\"out\"")));
    }
  }
  // sub/a.png collides with the list's a.png: refused by every shard alike.
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(fs::exists(dir_ / "o"));

  for (const char* shard : {"0/3", "1/3", "2/3"}) {
    Run(std::string("batch --out-dir o --list list.txt clip.mp4 --shard ") + shard + " --report r" + shard[0] +
        ".jsonl");
    for (const std::string& line : Lines(std::string("r") + shard[0] + ".jsonl")) {
      seen.insert(line.substr(0, line.find("\",\"out\"")));
    }
  }
  const std::multiset<std::string> expected = {"{\"in\":\"a.png", "{\"in\":\"b.png", "{\"in\":\"c.png",
                                               "{\"in\":\"bad.png", "{\"in\":\"clip.mp4"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Files("o"), (std::set<std::string>{"a.png", "b.png", "c.png", "clip.mp4"}));
  // 4/3 is 1/3: positions 1 and 4 of the list, both done already.
  ASSERT_EQ(Run("batch --out-dir o --list list.txt clip.mp4 --shard 4/3 --report r4.jsonl"), 0) << Stderr();
  const std::vector<std::string> again = Lines("r4.jsonl");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_TRUE(again[0].starts_with(Entry("b.png", "o/b.png", "skipped")));
  EXPECT_TRUE(again[1].starts_with(Entry("clip.mp4", "o/clip.mp4", "skipped")));
}

TEST_F(BatchTest, ReportHoldsWhatEachFileWroteAndNoted) {
  // A name that JSON must escape: a quote, a tab and a byte that is not UTF-8.
  Shell("cp a.png \"$(printf 'we\"ird\\t\\377.png')\"");
  ASSERT_EQ(Run("batch --out-dir o --ext .mkv --report r.jsonl clip.mp4 && '" TOVRANGEL_TOOL
                "' batch --out-dir o --report r2.jsonl \"$(printf 'we\"ird\\t\\377.png')\""),
            0)
      << Stderr();
  const std::vector<std::string> video = Lines("r.jsonl");
  ASSERT_EQ(video.size(), 1u);
  const std::string& line = video[0];
  EXPECT_TRUE(line.starts_with(Entry("clip.mp4", "o/clip.mkv", "converted") +
                               "\"class\":null,\"message\":null,\"frames\":3,\"codec\":\"ffv1\","
                               "\"format\":\"yuv444p16le\",\"notes\":[\"'clip.mp4' declares no colour matrix"))
      << line;
  // The clipped count is the note's.
  const auto clipped_at = line.find("\"clipped\":");
  ASSERT_NE(clipped_at, std::string::npos);
  const std::string clipped = line.substr(clipped_at + 10, line.find(',', clipped_at) - clipped_at - 10);
  EXPECT_NE(clipped, "0") << "testsrc2 has colours beyond what the output holds";
  EXPECT_NE(line.find("\"" + clipped + " samples lay beyond"), std::string::npos) << line;
  const auto seconds_at = line.find(",\"seconds\":");
  const auto memory_at = line.find(",\"peak_memory\":");
  ASSERT_NE(seconds_at, std::string::npos);
  ASSERT_NE(memory_at, std::string::npos);
  EXPECT_GT(std::stod(line.substr(seconds_at + 11)), 0.0);
  EXPECT_GT(std::stoll(line.substr(memory_at + 15)), 1 << 20);
  EXPECT_TRUE(line.ends_with("}"));

  const std::vector<std::string> picture = Lines("r2.jsonl");
  ASSERT_EQ(picture.size(), 1u);
  EXPECT_TRUE(picture[0].starts_with(
      Entry("we\\\"ird\\u0009\\udcff.png", "o/we\\\"ird\\u0009\\udcff.png", "converted") +
      "\"class\":null,\"message\":null,\"frames\":1,\"codec\":\"png\",\"format\":\"rgb24\",\"notes\":[],"
      "\"clipped\":0,"))
      << picture[0];
}

// SIGTERM while a file is being converted: the files before it and the report
// of them stay, whole; nothing of the file in progress, nothing after it.
TEST_F(BatchTest, SignalMidBatchKeepsWhatIsFinishedAndItsReport) {
  const std::string status = Shell(
      "mkfifo slow.mkv && "
      "{ ffmpeg -hide_banner -loglevel quiet -nostdin -re -f lavfi -i testsrc2=size=64x48:rate=10 -t 30 "
      "-c:v ffv1 -f matroska -y slow.mkv & feeder=$!; } && "
      "{ '" TOVRANGEL_TOOL "' batch --out-dir o --report o/r.jsonl a.png b.png slow.mkv c.png 2>stderr.txt & "
      "tool=$!; } && "
      "for i in $(seq 300); do grep -q \"converted 'b.png'\" stderr.txt && break; sleep 0.1; done; "
      "sleep 1; kill -TERM $tool; wait $tool; echo $?; kill $feeder 2>/dev/null; wait $feeder; true");
  EXPECT_EQ(status, "143\n") << Stderr();
  EXPECT_EQ(Files("o"), (std::set<std::string>{"a.png", "b.png", "r.jsonl"}));
  const std::vector<std::string> lines = Lines("o/r.jsonl");
  ASSERT_EQ(lines.size(), 2u) << ReadFile(dir_ / "o/r.jsonl");
  EXPECT_TRUE(lines[0].starts_with(Entry("a.png", "o/a.png", "converted")));
  EXPECT_TRUE(lines[1].starts_with(Entry("b.png", "o/b.png", "converted")));
  EXPECT_TRUE(lines[1].ends_with("}"));
  EXPECT_EQ(Stderr().find("slow.mkv"), std::string::npos) << "no line for the file in progress";
}

}  // namespace
}  // namespace tovrangel
