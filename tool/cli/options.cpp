/*
 * Builds the tool's command line with CLI11: the main command converts one IN to OUT, and the
 * demo, lut, batch and report subcommands each copy their values into Options only when that
 * subcommand was parsed. Defaults are worked out from the machine before parsing: threads from the
 * process's CPU affinity, memory from /proc/meminfo, the v1 or v2 memory control groups and the
 * address-space limit. Order matters: KeepFewArenas runs first, the memory default is computed for
 * the default thread count so that --help can show it, then computed again after parsing for the
 * threads actually asked for unless --memory was given. ParseCommandLine returns an exit status
 * when the run must end there (help, version, a malformed option) and nothing when RunCommand
 * should go on.
 */
#include "tool/cli/options.h"

#include <CLI/CLI.hpp>
#include <sched.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "conversion/convert_path.h"
#include "tool/cli/messages.h"
#include "tool/io/escape.h"
#include "tool/io/mounts.h"

namespace tovrangel::tool {
namespace {

// The highest --threads accepted, and the ceiling DefaultThreads clamps to, so a machine with 2048
// cores still defaults to 1024.
constexpr int kMaxThreads = 1024;

// 1 MiB: the smallest budget ParseMemory accepts and the floor DefaultMemory raises a tiny or zero
// budget to.
constexpr std::size_t kMinMemory = std::size_t{1} << 20;
// The default budget: this share of the memory the machine and the control
// groups leave free.
constexpr std::size_t kDefaultMemoryShare = 2;
// Where nothing tells what is free.
constexpr std::size_t kFallbackMemory = std::size_t{1} << 30;

// Printed at the top of --help, before the options.
constexpr const char* kDescription =
    "Converts pictures, videos and video frames from the ITU-R BT.709 transfer characteristic to sRGB, both\n"
    "extended to negative values as in xvYCC, with no clipping: the curves of the Tovrangel filter, exactly,\n"
    "outside its host. Y'CbCr stays Y'CbCr: values below black, above white and outside the R'G'B' cube are\n"
    "carried as far as the output's codes reach.\n";

// Printed after the options in --help; the exit status table here should match FailureClass's
// values, since Fail returns those as the status.
constexpr const char* kExamples =
    "\nExamples:\n"
    "  tovrangel in.png out.png\n"
    "      a PNG picture (grey, RGB, with or without alpha; 8 or 16 bits, kept as it was)\n"
    "  tovrangel in.mp4 out.mkv\n"
    "      a video file: the video losslessly as 16-bit Y'CbCr 4:4:4 at limited range (FFV1), audio and\n"
    "      subtitles copied\n"
    "  tovrangel in.mp4 out.mp4\n"
    "      the video in the input's own codec, subsampling and depth (H.264 stays H.264), audio and\n"
    "      subtitles copied\n"
    "  tovrangel --codec prores in.mp4 out.mov\n"
    "      ProRes 422 HQ, 10-bit, for editing\n"
    "  tovrangel --host-pixel in.png out.png\n"
    "      exactly what the filter makes in its host, through the host's 12-bit pixel\n"
    "  tovrangel --size 1920x1080 --format yc in.yc out.yc\n"
    "      raw frames of the host's pixels, back to back\n"
    "  ffmpeg -i in.mp4 -f rawvideo -pix_fmt yuv444p16le - \\\n"
    "    | tovrangel --size 1920x1080 --format yuv444p16le - - \\\n"
    "    | ffmpeg -f rawvideo -pix_fmt yuv444p16le -s 1920x1080 -r 25 -color_range tv -i - out.mkv\n"
    "      a video stream through a pipe, with FFmpeg's own options\n"
    "  tovrangel demo pictures/\n"
    "      a built-in test frame before and after, and a plot of the curves\n"
    "  tovrangel batch --out-dir out --ext .mkv *.mp4\n"
    "      many files into one folder, those done already skipped, by one batch or many at once\n"
    "      (tovrangel batch --help); tovrangel report out: what became of each\n"
    "  tovrangel lut tovrangel.cube\n"
    "      the curves as a 1D LUT (--3d for a 3D one) for programs that take a LUT and no plug-in; an\n"
    "      approximation, where the tool and its GStreamer and frei0r plug-ins are exact\n"
    "\nEnvironment:\n"
    "  TOVRANGEL_CONVERT_PATH=plain|sse2|avx2|avx512\n"
    "      a lower conversion path than the fastest this processor runs (the output is the same;\n"
    "      --version names the path in use)\n"
    "\nExit status (the same for one file and a batch, which gives the highest of the files it tried):\n"
    "  0      converted (in a batch, every file converted, done already, or failed in another batch)\n"
    "  1      an error of the tool itself\n"
    "  2      the command line: an option unknown or malformed, IN or OUT missing, two inputs of a batch\n"
    "         for one output, a --report over IN or OUT\n"
    "  3      IN unreadable, damaged or a folder, or not convertible as asked (a picture asked to be a\n"
    "         video): retrying will not help\n"
    "  4      OUT not writable, or the disk full: retry with room, or on another machine\n"
    "  5      the memory budget (--memory) or the machine's limit: retry with more memory, or on a larger\n"
    "         machine\n"
    "  128+N  ended by signal N (130 SIGINT, 143 SIGTERM): finished files and the record are kept, the\n"
    "         file being converted is not written";

// Replaces the batch subcommand's one-line description in `tovrangel batch --help`; the short one
// stays in the main --help's subcommand list.
constexpr const char* kBatchDescription =
    "Converts each IN into --out-dir, one after the other, each on every core, larger files first: the name\n"
    "from IN's, the extension from --ext or IN's own. Any number of batches over the same inputs and --out-dir,\n"
    "on one machine or many, share the work: each claims a file before converting it, so that none is\n"
    "converted twice, and the file of a batch that ends without finishing it is taken by another. An output\n"
    "that exists is skipped (OUT is written whole or not at all, so one that exists is complete): a batch run\n"
    "again does only what is left. A file that fails does not stop the others. Each batch appends what it did\n"
    "to a record of its own in OUT_DIR/.tovrangel/reports; tovrangel report OUT_DIR joins them. The options\n"
    "of a single conversion (--codec, --memory...; see tovrangel --help) apply to every file.\n";

constexpr const char* kBatchExamples =
    "\nExamples:\n"
    "  tovrangel batch --out-dir out --ext .mkv *.mp4\n"
    "  tovrangel batch --out-dir /shared/out --list /shared/inputs.txt --ext .mkv\n"
    "      one task of a Slurm job array, or of any number of workers started anyhow\n"
    "  tovrangel report /shared/out > report.jsonl\n"
    "      one line an input: its latest conversion, and what came after it\n"
    "\nExit status: as tovrangel --help says, the highest of the files' that this batch tried.";

// Every core this process may run on: `taskset -c 0` means one.
std::string DefaultThreads() {
  // Counts only the cores in this process's affinity mask, so `taskset -c 0,1` gives 2 even on a
  // larger machine.
  cpu_set_t cores;
  int count = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
  // hardware_concurrency may itself be 0 when unknown, which the clamp below raises to 1.
  if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
  return std::to_string(std::clamp(count, 1, kMaxThreads));
}

// A number from the first line of `path` that starts with `key` ("" for the
// first line), or nothing.
std::optional<std::size_t> NumberIn(const char* path, const std::string& key) {
  // An unreadable or missing file gives no lines, so the result is nothing rather than an error.
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // The first line with the key decides: if its number does not parse, later lines are not
    // tried.
    if (!line.starts_with(key)) continue;
    std::size_t value = 0;
    const char* begin = line.c_str() + key.size();
    while (*begin == ' ') ++begin;
    // from_chars stops at the first non-digit without error, so "MemAvailable:   8123456 kB"
    // yields 8123456 with " kB" ignored, while v2's "max" fails and reads as no number.
    const auto [end, error] = std::from_chars(begin, line.c_str() + line.size(), value);
    if (error != std::errc()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// The mount of the v2 hierarchy (`v1_controller` empty) or of the v1 one
// that holds `v1_controller`.
std::optional<Mount> FindCgroupMount(const std::string& v1_controller) {
  // Returns the first mount that fits; a v1 mount must name the controller among its mount
  // options, as HasOption checks.
  for (const Mount& mount : Mounts()) {
    const bool v2 = mount.type == "cgroup2" && v1_controller.empty();
    const bool v1 = mount.type == "cgroup" && !v1_controller.empty() && HasOption(mount.options, v1_controller);
    if (v2 || v1) return mount;
  }
  return std::nullopt;
}

// What the process's memory control group, and each group above it, leaves
// of its limit: v2's memory.max less memory.current, or v1's
// memory.limit_in_bytes less memory.usage_in_bytes (still common on container
// hosts), whichever hierarchy holds the memory controller.
std::optional<std::size_t> CgroupLeft() {
  // Each line names one hierarchy this process belongs to; the first that yields a figure is
  // returned, so on a host with both v1 and v2 lines the order of /proc/self/cgroup decides.
  std::ifstream cgroups("/proc/self/cgroup");
  for (std::string line; std::getline(cgroups, line);) {
    // HIERARCHY:CONTROLLERS:PATH, with no controllers for v2.
    const std::size_t colon = line.find(':');
    // For "4:memory:/user.slice" colon is 1 and second is 8, giving the controllers "memory" and
    // the path "/user.slice"; a line with fewer than two colons is skipped.
    const std::size_t second = colon == std::string::npos ? colon : line.find(':', colon + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(colon + 1, second - colon - 1);
    const bool v2 = line.starts_with("0::");
    // Commas on both sides make the search match whole names only, so "memory" is found in
    // "cpu,memory" but not in a longer name containing it.
    if (!v2 && ("," + controllers + ",").find(",memory,") == std::string::npos) continue;
    const std::optional<Mount> mount = FindCgroupMount(v2 ? "" : "memory");
    if (!mount) continue;
    std::string path = line.substr(second + 1);
    // The path in /proc/self/cgroup is relative to the hierarchy's root; when the mount's root is
    // a sub-folder (as inside a container), that prefix is cut so the path can be joined to the
    // mount point. Example: root "/docker/abc" and path "/docker/abc/sub" give "/sub".
    if (path.starts_with(mount->root)) path = path.substr(mount->root == "/" ? 0 : mount->root.size());
    const std::string limit_file = v2 ? "/memory.max" : "/memory.limit_in_bytes";  // v2's "max" reads as none
    const std::string usage_file = v2 ? "/memory.current" : "/memory.usage_in_bytes";
    std::optional<std::size_t> left;
    // Walks from the process's own group up to the mount point, keeping the smallest room left
    // across every level that has both files, since any ancestor's limit also binds. Example: leaf
    // limit 4 GiB with 1 GiB used and parent limit 2 GiB with 1.5 GiB used give 0.5 GiB.
    for (std::filesystem::path dir = mount->mount_point + path;; dir = dir.parent_path()) {
      const auto limit = NumberIn((dir.string() + limit_file).c_str(), "");
      const auto used = NumberIn((dir.string() + usage_file).c_str(), "");
      // Usage above the limit counts as 0 left instead of wrapping the unsigned subtraction.
      if (limit && used) left = std::min(left.value_or(SIZE_MAX), *limit > *used ? *limit - *used : 0);
      // Stops once the walk reaches the mount point itself, or the filesystem root, so it never
      // leaves the hierarchy.
      if (dir.string().size() <= mount->mount_point.size() || dir == dir.parent_path()) break;
    }
    if (left) return left;
  }
  return std::nullopt;
}

// Address space that a video's run takes beyond its budget: the libraries
// and the tool's code and tables, malloc's arenas (each reserves 128 MiB, of
// which it keeps 64; see KeepFewArenas) and a stack for each thread (ulimit
// -s each): the pool's, the decoder's and the encoder's (x264 half as many
// again), and the reading and writing stages'. Measured with 8 threads: 1080p
// H.264 into FFV1 at --memory 384M needs 800 to 900 MiB of address space
// with two arenas, and 2 GiB with glibc's default of up to 64.
constexpr std::size_t kLibrariesAddressSpace = std::size_t{128} << 20;
// The arena count KeepFewArenas sets through M_ARENA_MAX, and the number of arena reservations
// AddressSpaceRoom sets aside.
constexpr int kArenas = 2;
constexpr std::size_t kArenaAddressSpace = std::size_t{128} << 20;
// Stacks counted for each conversion thread; AddressSpaceRoom adds two more for the reading and
// writing stages.
constexpr int kThreadsPerThread = 4;

// The soft limit is the one allocations run into; an unlimited or unreadable one counts as none.
std::optional<std::size_t> AddressSpaceLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return limit.rlim_cur;
}

// Under an address-space limit, malloc keeps to a few arenas: glibc makes up to
// eight a core as threads contend, each reserving 128 MiB of the limit.
void KeepFewArenas() {
  // Without an address-space limit glibc's own arena count is left as it is.
  if (AddressSpaceLimit()) ::mallopt(M_ARENA_MAX, kArenas);
}

// With 8 threads and 8 MiB stacks: 128 MiB for libraries, 256 MiB for two arenas and (4 × 8 + 2) ×
// 8 MiB = 272 MiB of stacks, 656 MiB in all.
std::size_t AddressSpaceRoom(int threads) {
  struct rlimit stack {};
  // An unlimited or unreadable stack limit counts as 8 MiB a thread.
  const std::size_t stack_bytes =
      ::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY ? stack.rlim_cur : std::size_t{8} << 20;
  return kLibrariesAddressSpace + kArenas * kArenaAddressSpace +
         static_cast<std::size_t>(kThreadsPerThread * threads + 2) * stack_bytes;
}

// The default budget for `threads` threads: half of what the machine and the
// process's control groups leave free, as the rest takes memory besides the
// budget; under an address-space limit (ulimit -v), at most what the limit
// leaves once the room the budget does not count is set aside.
std::size_t DefaultMemory(int threads) {
  std::optional<std::size_t> free;
  // MemAvailable is given in KiB, hence the shift by 10 to bytes.
  if (const auto kib = NumberIn("/proc/meminfo", "MemAvailable:")) free = *kib << 10;
  if (const auto left = CgroupLeft()) free = std::min(free.value_or(SIZE_MAX), *left);
  // Example: 8 GiB available on the machine but 3 GiB left in the control group gives a budget of
  // 1.5 GiB; with neither figure, the 1 GiB fallback gives 512 MiB.
  std::size_t budget = free.value_or(kFallbackMemory) / kDefaultMemoryShare;
  if (const auto limit = AddressSpaceLimit()) {
    // VmSize is the address space already taken by the process, in KiB; when the limit leaves no
    // room past it and AddressSpaceRoom, the budget drops to 0 and the floor below lifts it to 1
    // MiB.
    const std::size_t used = NumberIn("/proc/self/status", "VmSize:").value_or(0) << 10;
    const std::size_t taken = used + AddressSpaceRoom(threads);
    budget = std::min(budget, *limit > taken ? *limit - taken : 0);
  }
  // Rounds down to whole MiB, so MemoryText's "NM" reads back through ParseMemory as the same byte
  // count.
  return std::max(budget, kMinMemory) >> 20 << 20;
}

// Drops any part below a MiB.
std::string MemoryText(std::size_t bytes) { return std::to_string(bytes >> 20) + "M"; }

}  // namespace

// Reads a number followed by at most one unit letter, K, M, G or T in either case, each a power of
// 1024. Example: "512M" gives 512 and unit index 1, power 2, so 512 << 20 bytes; "2g" gives 2 <<
// 30; "1048576" with no unit is taken as bytes.
std::size_t ParseMemory(const std::string& text) {
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // When no digits parse, end is the start of text, so unit is the whole text and the error check
  // below refuses it.
  const std::string unit = text.substr(static_cast<std::size_t>(end - text.data()));
  static const std::string kUnits = "KMGT";
  // With no unit, unit_at is 0 only so the npos test passes; power is then 0 and the number is
  // bytes.
  const std::size_t unit_at = unit.empty() ? 0 : kUnits.find(static_cast<char>(std::toupper(unit[0])));
  const std::size_t power = unit.empty() ? 0 : unit_at + 1;
  // The bound on number keeps the shift from overflowing: "99999999999T" is refused instead of
  // wrapping; "512MB", "0.5G" and "1X" fail on the unit.
  const bool ok = error == std::errc() && unit.size() <= 1 && unit_at != std::string::npos &&
                  number <= (SIZE_MAX >> (10 * power));
  // Every malformed text becomes 0 bytes, so the one check below gives one message for a bad
  // format and for a size under 1M.
  const std::size_t bytes = ok ? number << (10 * power) : 0;
  if (bytes < kMinMemory) {
    throw std::runtime_error("--memory takes a size of at least 1M, such as 512M or 2G, not '" + text + "'");
  }
  return bytes;
}

// Takes "K/N"; for "2/4" slash is 1, K parses "2" ending exactly at the slash and N parses "4"
// ending at the text's end. Refused: no slash, an empty K or N, any trailing text, K below 0, N
// below 1, K at or above N.
void ParseShard(const std::string& text, int& shard, int& shards) {
  const auto slash = text.find('/');
  const char* end = text.data() + text.size();
  const auto k = std::from_chars(text.data(), text.data() + std::min(slash, text.size()), shard);
  const auto n = slash == std::string::npos ? k : std::from_chars(text.data() + slash + 1, end, shards);
  if (slash == std::string::npos || slash == 0 || k.ec != std::errc() || k.ptr != text.data() + slash ||
      n.ec != std::errc() || n.ptr != end || shard < 0 || shards < 1 || shard >= shards) {
    // An empty text, "/4" or "2/" is what an empty shell variable leaves in "$K/$N", hence the
    // hint.
    const bool unset = text.empty() || slash == 0 || slash + 1 == text.size();
    throw std::runtime_error("--shard takes K/N, whole numbers with K from 0 to N - 1, such as 0/4, not '" + text +
                             "'" + (unset ? " (an unset variable?)" : ""));
  }
}

// The whole text must be digits naming 1 to kMaxThreads: "0", "4x", " 4" and "" are all refused.
int ParseThreads(const std::string& text) {
  int threads = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), threads);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || threads < 1 ||
      threads > kMaxThreads) {
    throw std::runtime_error("--threads takes a whole number from 1 to " + std::to_string(kMaxThreads) + ", not '" +
                             text + "'");
  }
  return threads;
}

std::optional<int> ParseCommandLine(int argc, char** argv, Options& options) {
  CLI::App app(kDescription, "tovrangel");
  app.footer(kExamples);
  // CLI11's own parse errors are escaped like every other message and point at --help.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "tovrangel: error: " + EscapeControls(e.what()) + " (see --help)\n";
  });
  app.set_version_flag("--version", std::string("tovrangel ") + TOVRANGEL_VERSION + " (conversion path " +
                                        ConvertPathName(ToolConvertPath()) + ")");
  app.get_formatter()->column_width(34);

  // Kept as text and checked by ParseThreads after parsing, so a bad value gets this tool's
  // message and the default shows in --help.
  std::string threads = DefaultThreads();
  app.add_option("--size", options.size, "Frame size of raw frames, WIDTHxHEIGHT (example: --size 1920x1080)")
      ->type_name("WxH");
  // An option that takes one of a few values names them as {a,b,c}, as CLI11
  // prints a set: the manual page shows them and the shell completions offer
  // them (packaging/docs); the codecs are those of formats/video/codec.cpp.
  app.add_option("--format", options.format,
                 "Pixel format of raw frames: yc (the host's int16 y, cb, cr, through the filter itself), "
                 "rgb48le (16-bit R'G'B') or yuv444p16le (16-bit Y'CbCr planes, BT.709 at limited range), "
                 "as FFmpeg names them (example: --format yuv444p16le)")
      ->type_name("{yc,rgb48le,yuv444p16le}");
  app.add_option("--threads", threads,
                 "Threads to convert with; the default is every core the tool may run on (example: --threads 4)")
      ->type_name("N")
      ->capture_default_str();
  // Runs before any conversion thread exists, so the arena cap is set before threads start
  // contending for malloc.
  KeepFewArenas();
  // The default thread text is always from 1 to kMaxThreads, so ParseThreads cannot throw here;
  // this value is only what --help shows and what stands if --threads is not given.
  std::string memory = MemoryText(DefaultMemory(ParseThreads(threads)));
  app.add_option("--memory", memory,
                 "Video files: the memory that the frames in flight, the decoder's threads and FFV1's packet "
                 "buffer may take together; fewer frames and threads for larger frames, and a frame too large "
                 "for it is refused (lossy encoders' own frames come on top); the default is half of what the "
                 "machine or the control group (v1 or v2) leaves free, and under ulimit -v what it leaves besides "
                 "room for the threads and libraries (example: --memory 2G)")
      ->type_name("SIZE")
      ->capture_default_str();
  app.add_option("--codec", options.video.codec,
                 "Video files: what to encode the result with: ffv1 or ffvhuff (lossless, 16-bit 4:4:4: Y'CbCr at "
                 "limited range, or R'G'B' from R'G'B'), h264, h265, vp9, prores (422 HQ, 4444 with alpha) or "
                 "dnxhr (HQX, 444). Without it: FFV1 in Matroska (and for a name without extension); elsewhere "
                 "the input's own codec where the container holds it, else the container's usual one "
                 "(MP4, MPEG-TS: h264; MOV: prores; WebM: vp9) (example: --codec prores)")
      ->type_name("{ffv1,ffvhuff,h264,h265,vp9,prores,dnxhr}");
  app.add_option("--chroma", options.video.format.chroma,
                 "Video files: chroma subsampling of the result, 420, 422 or 444, as far as the codec takes it; "
                 "the default is 4:4:4 for ffv1 and ffvhuff, else the input's (example: --chroma 422)")
      ->type_name("{420,422,444}");
  app.add_option("--depth", options.video.format.depth,
                 "Video files: bits a sample of the result, 8, 10, 12 or 16, as far as the codec takes it; the "
                 "default is 16 for ffv1 and ffvhuff, else at least the input's (example: --depth 10)")
      ->type_name("{8,10,12,16}");
  app.add_option("--crf", options.video.compression.crf,
                 "Video files, h264, h265 and vp9: constant rate factor, lower is better; 16 for h264 and 18 "
                 "for the others unless given (example: --crf 18)")
      ->type_name("N");
  app.add_option("--preset", options.video.compression.preset,
                 "Video files, h264 and h265: the encoder's speed preset; vp9: its deadline, best, good or "
                 "realtime (example: --preset slow)")
      ->type_name("NAME");
  app.add_flag("--host-pixel", options.host_pixel,
               "Pictures, videos, rgb48le and yuv444p16le: through the host's own 12-bit pixel and the filter "
               "itself, exactly as the host makes it, instead of the curves rounded once (example: --host-pixel)");
  app.add_flag("-q,--quiet", options.quiet,
               "No progress line, even on a terminal (example: tovrangel -q in.png out.png)");
  app.add_option("--report", options.report,
                 "Where to write a line of JSON for the file: in, out, status (converted or failed), class and "
                 "message of a failure, frames, codec, format, notes, clipped, seconds, peak_memory (bytes), "
                 "finished, host, pid; written whole or not at all, like OUT; never IN or OUT (a batch keeps "
                 "records of its own: tovrangel batch --help) (example: --report report.jsonl)")
      ->type_name("FILE");
  app.add_option("IN", options.in,
                 "A PNG file, a video file, or raw frames with --size and --format; - for standard input "
                 "(example: in.mp4)");
  app.add_option("OUT", options.out,
                 "Where the result goes, written whole or not at all (it may be IN); - for standard output "
                 "(example: out.png)");

  std::string demo_dir = "tovrangel-demo";
  CLI::App* demo = app.add_subcommand(
      "demo", "Convert a built-in test frame; write it before and after, and a plot of the curves (example: "
              "tovrangel demo pictures/)");
  demo->add_option("DIR", demo_dir, "Directory for the results")->capture_default_str();

  bool lut_3d = false;
  // Left empty unless --size is given, so DefaultCubeLut's size for 1D or 3D stands otherwise.
  std::optional<int> lut_size;
  std::string lut_out;
  CLI::App* lut = app.add_subcommand(
      "lut",
      "Write the curves as a .cube LUT for programs that take a LUT and no plug-in: an approximation "
      "within [0, 1], where the tool and its plug-ins are exact (example: tovrangel lut tovrangel.cube)");
  lut->add_flag("--3d", lut_3d, "A 3D LUT, for programs that take only 3D ones; without it, a 1D LUT");
  lut->add_option("--size", lut_size,
                  "Entries of a 1D LUT, 2 to 65536 (default 4096), or points along each axis of a 3D one, 2 to 256 "
                  "(default 33) (example: --size 65536)")
      ->type_name("N");
  lut->add_option("OUT", lut_out, "Where the LUT goes, written whole or not at all; - for standard output")->required();

  // Filled by CLI11 whether or not batch runs, and copied into options only when batch was parsed.
  BatchOptions batch_options;
  std::string shard;
  CLI::App* batch = app.add_subcommand("batch", "Convert many files into one folder, skipping those done already "
                                                "(example: tovrangel batch --out-dir out *.mp4)");
  batch->description(kBatchDescription);
  batch->footer(kBatchExamples);
  batch->fallthrough();  // the options of a conversion, and --report, are the main command's
  batch->add_option("--out-dir", batch_options.out_dir,
                    "Folder for the results, made if missing (example: --out-dir out)")
      ->type_name("DIR")
      ->required();
  batch->add_option("--ext", batch_options.ext,
                    "Extension of the results, which chooses the container as OUT's does; the default is each "
                    "input's own (example: --ext .mkv)")
      ->type_name("EXT");
  batch->add_option("--list", batch_options.list,
                    "A file of inputs, one path a line, before those given as arguments (example: --list inputs.txt)")
      ->type_name("FILE");
  batch->add_option("--shard", shard,
                    "Only the inputs whose position in the list (from 0) is K modulo N, K from 0 to N - 1: a static "
                    "split, which batches that claim files do not need (example: --shard 0/4)")
      ->type_name("K/N");
  batch->add_option("IN", batch_options.inputs, "Files to convert (example: *.mp4)");

  std::string joined_dir;
  CLI::App* joined = app.add_subcommand(
      "report",
      "Join the records of a batch's workers into one line of JSON an input, on standard output: its "
      "latest conversion, with the skips and failures after it (example: tovrangel report out)");
  joined->add_option("DIR", joined_dir, "The batch's --out-dir")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, the version or the escaped error, and returns 0 for help and
    // version; every other parse error becomes the usage class's status.
    return app.exit(e) == 0 ? 0 : static_cast<int>(FailureClass::kUsage);
  }
  // Only the parsed subcommand sets its optional, which is how RunCommand tells the commands
  // apart.
  if (demo->parsed()) options.demo = demo_dir;
  if (batch->parsed()) options.batch = batch_options;
  if (joined->parsed()) options.joined = joined_dir;
  if (lut->parsed()) {
    options.lut = LutOptions{DefaultCubeLut(lut_3d), lut_out};
    // Overrides the default size only when --size was given; CheckCubeLut below checks the result
    // against the 1D or 3D range.
    if (lut_size) options.lut->lut.size = *lut_size;
  }
  // Counts only options given on the command line, so defaults do not count; raw frames and PNG
  // pictures refuse a run with any of these.
  options.video_options = app.count("--codec") + app.count("--chroma") + app.count("--depth") + app.count("--crf") +
                              app.count("--preset") > 0;
  try {
    options.threads = ParseThreads(threads);
    // The default for the threads asked for, where they are not the default's.
    if (app.count("--memory") == 0) memory = MemoryText(DefaultMemory(options.threads));
    // Whether from the user or from MemoryText, the text goes through the same check.
    options.video.memory_budget = ParseMemory(memory);
    if (options.lut) CheckCubeLut(options.lut->lut);
    if (options.batch) {
      // options.in is the main command's IN, and a batch's inputs fill batch_options.inputs
      // instead, so a path here came before `batch`.
      if (!options.in.empty()) throw std::runtime_error("a batch takes its inputs after `batch`, and no OUT");
      if (!options.report.empty()) {
        throw std::runtime_error("a batch keeps its record in OUT_DIR/" + std::string(".tovrangel/reports") +
                                 ", a file a worker, and takes no --report: tovrangel report OUT_DIR joins them");
      }
      // Without --shard, BatchOptions keeps its own shard and shards values.
      if (batch->count("--shard") > 0) ParseShard(shard, options.batch->shard, options.batch->shards);
      std::string& ext = options.batch->ext;
      // "mkv" becomes ".mkv"; an empty ext is left empty, meaning each input keeps its own
      // extension.
      if (!ext.empty() && ext[0] != '.') ext.insert(0, ".");
      // A slash would put the output outside --out-dir, and "." alone, given or made from nothing,
      // names no extension.
      if (ext.find('/') != std::string::npos || ext == ".") {
        throw std::runtime_error("--ext takes an extension such as .mkv, not '" + ext + "'");
      }
    }
  } catch (const std::runtime_error& e) {
    // Every value refused after parsing exits with the usage class, the same status as CLI11's own
    // parse errors.
    return Fail(FailureClass::kUsage, e.what());
  }
  return std::nullopt;
}

}  // namespace tovrangel::tool
