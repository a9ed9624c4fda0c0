// `tovrangel batch`, its record and `tovrangel report`, --report and the exit
// statuses by class, through the tovrangel program on small pictures and
// clips. Many workers at once, under Slurm and GNU parallel, are
// scheduler_test.sh's.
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

  // The files in `folder`, hidden ones too, by name, the batch's own folder
  // left out.
  std::set<std::string> Files(const std::string& folder) {
    std::set<std::string> names;
    if (!fs::exists(dir_ / folder)) return names;
    for (const auto& entry : fs::directory_iterator(dir_ / folder)) names.insert(entry.path().filename().string());
    names.erase(".tovrangel");
    return names;
  }

  std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }

  // `tovrangel report` of the batch folder `folder`: one line an input.
  std::vector<std::string> Joined(const std::string& folder) {
    return Lines(Shell("'" TOVRANGEL_TOOL "' report " + folder + " 2>>stderr.txt"));
  }
};

// The start of a report line: which file, and what became of it.
std::string Entry(const std::string& in, const std::string& out, const std::string& status) {
  return "{\"in\":\"" + in + "\",\"out\":\"" + out + "\",\"status\":\"" + status + "\",";
}

// Careless inputs and the ordinary ones: each input converted, skipped or
// failed on its own, with the exit status of its class; what cannot be a batch
// refused before anything runs.
TEST_F(BatchTest, EachInputConvertedSkippedOrFailedOnItsOwnWithTheExitStatusOfItsClass) {
  const std::string ok = ",\"class\":null,";
  struct Case {
    const char* what;
    const char* setup;  // a shell command run first; "" for none
    const char* args;
    int status;
    std::set<std::string> outputs;    // in o/
    std::vector<std::string> joined;  // each line's start, by input, and its class where it failed
    const char* error;                // in standard error, the whole of it where it is one line
  } cases[] = {
      {"two inputs for one name", "", "--out-dir o a.png sub/a.png", 2, {}, {}, "would both be written to 'o/a.png'"},
      {"the same input twice", "", "--out-dir o a.png b.png a.png", 2, {}, {}, "would both be written"},
      {"an input over itself", "", "--out-dir . a.png", 2, {}, {}, "would be written over itself"},
      {"no inputs", "", "--out-dir o", 2, {}, {}, "a batch needs inputs"},
      {"a shard without N", "", "--out-dir o --shard 3 a.png", 2, {}, {}, "--shard takes K/N"},
      {"a shard K = N", "", "--out-dir o --shard 4/4 a.png", 2, {}, {}, "K from 0 to N - 1, such as 0/4, not '4/4'"},
      {"a shard K > N", "", "--out-dir o --shard 5/4 a.png", 2, {}, {}, "not '5/4'"},
      {"a shard of an unset variable", "", "--out-dir o --shard '' a.png", 2, {}, {}, "not '' (an unset variable?)"},
      {"a shard of an unset K", "", "--out-dir o --shard /4 a.png", 2, {}, {}, "not '/4' (an unset variable?)"},
      {"a shard of an unset N", "", "--out-dir o --shard 1/ a.png", 2, {}, {}, "not '1/' (an unset variable?)"},
      {"a negative shard", "", "--out-dir o --shard -1/4 a.png", 2, {}, {}, "not '-1/4'"},
      {"a shard of none", "", "--out-dir o --shard 0/0 a.png", 2, {}, {}, "not '0/0'"},
      {"a shard of words", "", "--out-dir o --shard a/b a.png", 2, {}, {}, "not 'a/b'"},
      {"a batch's --report", "", "--out-dir o --report r.jsonl a.png", 2, {}, {}, "takes no --report"},
      {"a list that is no list",
       "",
       "--out-dir o --list /dev/zero a.png",
       3,
       {},
       {},
       "tovrangel: error: line 1 of the list '/dev/zero' holds a NUL byte, which no path holds: --list takes a "
       "file of paths, one a line\n"},
      {"a list line longer than a path",
       "head -c 5000 /dev/urandom | base64 -w 0 > long.txt",
       "--out-dir o --list long.txt a.png",
       3,
       {},
       {},
       "tovrangel: error: line 1 of the list 'long.txt' is longer than any path (4095 bytes): --list takes a file "
       "of paths, one a line\n"},
      {"an output over the list",
       "mkdir -p o && echo a.png > o/list.txt && cp a.png list.txt",
       "--out-dir o --list o/list.txt list.txt",
       2,
       {"list.txt"},
       {},
       "would be written over the list 'o/list.txt'"},
      {"an input in the batch's folder",
       "mkdir -p o/.tovrangel && cp a.png o/.tovrangel/x.png",
       "--out-dir o a.png o/.tovrangel/x.png",
       2,
       {},
       {},
       "is in 'o/.tovrangel', where the batch keeps"},
      {"an output over the batch's folder",
       "cp a.png .tovrangel",
       "--out-dir o .tovrangel",
       2,
       {},
       {},
       "would be written over 'o/.tovrangel'"},
      {"a damaged input among good ones",
       "",
       "--out-dir o a.png bad.png b.png",
       3,
       {"a.png", "b.png"},
       {Entry("a.png", "o/a.png", "converted"), Entry("b.png", "o/b.png", "converted"),
        Entry("bad.png", "o/bad.png", "failed") + "\"class\":\"input\""},
       "'bad.png' is damaged"},
      {"an output that exists",
       "mkdir -p o && echo precious > o/a.png",
       "--out-dir o a.png b.png",
       0,
       {"a.png", "b.png"},
       {Entry("a.png", "o/a.png", "skipped") + "\"class\":null,\"message\":null,\"frames\":0,",
        Entry("b.png", "o/b.png", "converted")},
       "skipped 'a.png': 'o/a.png' exists"},
      {"a temporary file that a worker killed in the middle left",
       "mkdir -p o/.tovrangel/claims && echo 'converting 1 node7 4242' > o/.tovrangel/claims/a.png && "
       "echo part > o/.a.png.tmp-AbC123",
       "--out-dir o a.png",
       0,
       {"a.png"},
       {Entry("a.png", "o/a.png", "converted")},
       "converted 'a.png'"},
      {"a picture asked to become a video among videos",
       "",
       "--out-dir o --ext .mkv clip.mp4 a.png",
       3,
       {"clip.mkv"},
       {Entry("a.png", "o/a.mkv", "failed") + "\"class\":\"input\"", Entry("clip.mp4", "o/clip.mkv", "converted")},
       "give OUT the extension .png"},
      {"folders among files: '.', '..', one with a name and one with a slash",
       "",
       "--out-dir o . .. sub sub/ b.png",
       3,
       {"b.png"},
       {Entry(".", "", "failed") + "\"class\":\"input\",\"message\":\"cannot read '.': it is a directory\"",
        Entry("..", "", "failed") + "\"class\":\"input\",\"message\":\"cannot read '..': it is a directory\"",
        Entry("b.png", "o/b.png", "converted"),
        Entry("sub", "o/sub", "failed") + "\"class\":\"input\",\"message\":\"cannot read 'sub': it is a directory\"",
        Entry("sub/", "", "failed") + "\"class\":\"input\",\"message\":\"cannot read 'sub/': it is a directory\""},
       "cannot read '..': it is a directory"},
      {"frames beyond the memory budget, and an unreadable input: memory outranks it",
       "",
       "--out-dir o --ext .mkv --memory 1M junk.mp4 clip.mp4",
       5,
       {},
       {Entry("clip.mp4", "o/clip.mkv", "failed") + "\"class\":\"memory\"",
        Entry("junk.mp4", "o/junk.mkv", "failed") + "\"class\":\"input\""},
       "allowed (--memory sets it)"},
      {"a folder that cannot be made", "", "--out-dir a.png/o b.png", 4, {}, {}, "cannot make the folder 'a.png/o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "o");
    if (*c.setup) Shell(c.setup);
    EXPECT_EQ(Run(std::string("batch ") + c.args), c.status) << Stderr();
    const std::string error = Stderr();
    if (std::string(c.error).ends_with('\n')) {
      EXPECT_EQ(error, c.error);
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_EQ(Files("o"), c.outputs);
    if (c.joined.empty()) {
      EXPECT_FALSE(fs::exists(dir_ / "o/.tovrangel/reports")) << "nothing ran";
      continue;
    }
    const std::vector<std::string> lines = Joined("o");
    ASSERT_EQ(lines.size(), c.joined.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto class_at = c.joined[i].find("\"class\"");
      EXPECT_TRUE(lines[i].starts_with(c.joined[i].substr(0, class_at))) << lines[i];
      const std::string expected_class = class_at == std::string::npos ? ok : c.joined[i].substr(class_at);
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
      {"a.png out.mkv", 3},                 // input: a picture cannot become a video
      {"--codec h264 a.png out.png", 3},    // input: nor be encoded as one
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

// A report written over IN or OUT (by another name too) would replace what
// the run reads or writes: refused before anything runs, both left as they
// were.
TEST_F(BatchTest, ReportNamingInOrOutIsRefusedBeforeAnythingRuns) {
  const std::string picture = ReadFile(dir_ / "a.png");
  Shell("echo kept > out.png && ln -s a.png link.png && ln out.png hard.png");
  const struct {
    const char* args;
    const char* error;
  } cases[] = {
      {"--report a.png a.png out.png", "--report 'a.png' names IN"},
      {"--report link.png a.png out.png", "--report 'link.png' names IN"},
      {"--report ./sub/../a.png a.png out.png", "--report './sub/../a.png' names IN"},
      {"--report out.png a.png out.png", "--report 'out.png' names OUT"},
      {"--report hard.png a.png out.png", "--report 'hard.png' names OUT"},
      {"--report new.png a.png ./new.png", "--report 'new.png' names OUT"},
      {"--report - a.png -", "--report '-' names OUT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args), 2) << c.args;
    EXPECT_EQ(Stderr(), std::string("tovrangel: error: ") + c.error +
                            ": the report would replace it; give it "
                            "another name\n");
    EXPECT_EQ(ReadFile(dir_ / "a.png"), picture) << c.args;
    EXPECT_EQ(ReadFile(dir_ / "out.png"), "kept\n") << c.args;
    EXPECT_FALSE(fs::exists(dir_ / "new.png")) << c.args;
  }
  // Standard input as IN and the report on standard output are two things.
  EXPECT_EQ(Run("--report - - out.png <a.png >report.jsonl"), 0) << Stderr();
  EXPECT_TRUE(ReadFile(dir_ / "report.jsonl").starts_with(Entry("-", "out.png", "converted")));
}

// N shards of one list, numbered 0 to N - 1, convert each input once; every
// shard refuses a colliding list alike.
TEST_F(BatchTest, ShardsOfOneListCoverEveryInputExactlyOnce) {
  WriteFile(dir_ / "list.txt", "a.png\nb.png\r\n\nc.png\nbad.png\n");
  for (const char* shard : {"0/3", "1/3", "2/3"}) {
    // sub/a.png collides with the list's a.png.
    EXPECT_EQ(Run(std::string("batch --out-dir o --list list.txt sub/a.png --shard ") + shard), 2);
  }
  EXPECT_FALSE(fs::exists(dir_ / "o"));

  std::multiset<std::string> converted;
  for (const char* shard : {"0/3", "1/3", "2/3"}) {
    Run(std::string("batch --out-dir o --list list.txt clip.mp4 --shard ") + shard);
    EXPECT_NE(Stderr().find(std::string("in shard ") + shard), std::string::npos) << Stderr();
  }
  for (const std::string& line : Lines(Shell("cat o/.tovrangel/reports/*.jsonl"))) {
    converted.insert(line.substr(0, line.find("\",\"out\"")));
  }
  const std::multiset<std::string> expected = {"{\"in\":\"a.png", "{\"in\":\"b.png", "{\"in\":\"c.png",
                                               "{\"in\":\"bad.png", "{\"in\":\"clip.mp4"};
  EXPECT_EQ(converted, expected);
  EXPECT_EQ(Files("o"), (std::set<std::string>{"a.png", "b.png", "c.png", "clip.mp4"}));
}

// The record outlives every run: a rerun adds what it did and nothing for what
// was done already; the joined line of an input is its latest conversion,
// with the skips and failures after it.
TEST_F(BatchTest, RecordSurvivesRerunsAndJoinsToOneLineAnInput) {
  ASSERT_EQ(Run("batch --out-dir o a.png b.png clip.mp4"), 0) << Stderr();
  const auto records = [&] { return Lines(Shell("cat o/.tovrangel/reports/*.jsonl")).size(); };
  EXPECT_EQ(records(), 3u);
  // Run again: nothing to do, nothing recorded, the joined record as it was.
  ASSERT_EQ(Run("batch --out-dir o a.png b.png clip.mp4"), 0) << Stderr();
  EXPECT_NE(Stderr().find("batch: 0 converted, 0 skipped, 0 failed; 3 done already; of 3"), std::string::npos)
      << Stderr();
  EXPECT_EQ(records(), 3u);
  const std::vector<std::string> first = Joined("o");
  ASSERT_EQ(first.size(), 3u);

  // a.png's output lost: converted again, its latest conversion joined.
  fs::remove(dir_ / "o/a.png");
  // clip.mp4's lost, and the clip itself damaged since: it fails after its
  // conversion.
  fs::remove(dir_ / "o/clip.mp4");
  Shell("cp junk.mp4 clip.mp4");
  // b.png's claims gone (a folder copied without them): its output is there,
  // made by no worker that says so, and is recorded as skipped.
  fs::remove_all(dir_ / "o/.tovrangel/claims");
  EXPECT_EQ(Run("batch --out-dir o a.png b.png clip.mp4"), 3) << Stderr();
  EXPECT_EQ(records(), 6u);
  const std::vector<std::string> joined = Joined("o");
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_TRUE(joined[0].starts_with(Entry("a.png", "o/a.png", "converted") +
                                    "\"class\":null,\"message\":null,\"frames\":1,\"codec\":\"png\""));
  EXPECT_NE(joined[0], first[0]) << "the latest conversion";
  EXPECT_TRUE(joined[0].ends_with(",\"later\":[]}")) << joined[0];
  EXPECT_TRUE(joined[1].starts_with(first[1].substr(0, first[1].size() - std::string("[]}").size())));
  EXPECT_NE(joined[1].find(",\"later\":[{\"status\":\"skipped\",\"class\":null,\"message\":null,\"finished\":\""),
            std::string::npos)
      << joined[1];
  EXPECT_TRUE(joined[2].starts_with(Entry("clip.mp4", "o/clip.mp4", "converted") +
                                    "\"class\":null,\"message\":null,\"frames\":3,\"codec\":\"h264\""))
      << joined[2];
  EXPECT_NE(joined[2].find(",\"later\":[{\"status\":\"failed\",\"class\":\"input\",\"message\":\"'clip.mp4' is "),
            std::string::npos)
      << joined[2];

  // A record cut by a machine that went down while writing it: the rest is
  // joined, the cut line named.
  Shell("printf '{\"in\":\"c.png\",\"out\":\"o/c.png\",\"sta' > o/.tovrangel/reports/cut.jsonl");
  EXPECT_EQ(Joined("o").size(), 3u);
  EXPECT_NE(Stderr().find("note: left out line 1 of 'o/.tovrangel/reports/cut.jsonl', which ends without its "
                          "newline"),
            std::string::npos)
      << Stderr();
  EXPECT_NE(Run("report no-batch"), 0);
  EXPECT_NE(Stderr().find("'no-batch' holds no batch's record"), std::string::npos) << Stderr();
}

TEST_F(BatchTest, RecordHoldsWhatEachFileWroteAndNoted) {
  // A name that JSON must escape: a quote, a tab and a byte that is not UTF-8.
  Shell("cp a.png \"$(printf 'we\"ird\\t\\377.png')\"");
  ASSERT_EQ(Run("batch --out-dir o --ext .mkv clip.mp4 && '" TOVRANGEL_TOOL
                "' batch --out-dir p \"$(printf 'we\"ird\\t\\377.png')\""),
            0)
      << Stderr();
  const std::vector<std::string> video = Joined("o");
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
  const std::string host = Shell("hostname | tr -d '\\n'");
  EXPECT_NE(line.find(",\"host\":\"" + host + "\",\"pid\":"), std::string::npos) << line;
  const auto finished_at = line.find(",\"finished\":\"");
  ASSERT_NE(finished_at, std::string::npos);
  EXPECT_EQ(line.substr(finished_at + 13, 4), Shell("date -u +%Y | tr -d '\\n'")) << line;
  EXPECT_EQ(line[finished_at + 13 + 23], 'Z') << line;
  EXPECT_TRUE(line.ends_with(",\"later\":[]}"));

  const std::vector<std::string> picture = Joined("p");
  ASSERT_EQ(picture.size(), 1u);
  EXPECT_TRUE(picture[0].starts_with(
      Entry("we\\\"ird\\u0009\\udcff.png", "p/we\\\"ird\\u0009\\udcff.png", "converted") +
      "\"class\":null,\"message\":null,\"frames\":1,\"codec\":\"png\",\"format\":\"rgb24\",\"notes\":[],"
      "\"clipped\":0,"))
      << picture[0];
}

// SIGTERM while a file is being converted: the files before it and the record
// of them stay, whole; nothing of the file in progress, nothing after it
// (FIFOs have no size, and come after the files in the list's order).
TEST_F(BatchTest, SignalMidBatchKeepsWhatIsFinishedAndItsRecord) {
  const std::string status = Shell(
      "mkfifo slow.mkv never.mkv && "
      "{ ffmpeg -hide_banner -loglevel quiet -nostdin -re -f lavfi -i testsrc2=size=64x48:rate=10 -t 30 "
      "-c:v ffv1 -f matroska -y slow.mkv & feeder=$!; } && "
      "{ '" TOVRANGEL_TOOL
      "' batch --out-dir o a.png slow.mkv never.mkv b.png 2>stderr.txt & "
      "tool=$!; } && "
      "for i in $(seq 300); do grep -q \"converted 'b.png'\" stderr.txt && break; sleep 0.1; done; "
      "sleep 1; kill -TERM $tool; wait $tool; echo $?; kill $feeder 2>/dev/null; wait $feeder; true");
  EXPECT_EQ(status, "143\n") << Stderr();
  EXPECT_EQ(Files("o"), (std::set<std::string>{"a.png", "b.png"}));
  const std::vector<std::string> lines = Joined("o");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(Entry("a.png", "o/a.png", "converted")));
  EXPECT_TRUE(lines[1].starts_with(Entry("b.png", "o/b.png", "converted")));
  EXPECT_TRUE(lines[1].ends_with("}"));
  EXPECT_EQ(Stderr().find("slow.mkv"), std::string::npos) << "no line for the file in progress";
}

}  // namespace
}  // namespace tovrangel
