// A stand-in for the video editor that hosts the filter: it loads a module with
// the Windows loader, finds GetFilterTable by name, and drives the filter only
// through the table, as the host does. It knows the host's records only as
// bytes at fixed offsets, independent of the module's own declarations.
//
//   tovrangel-host table MODULE
//       prints the filter table, one 32-bit slot a line
//   tovrangel-host check MODULE
//       checks the module's behaviour that needs no pictures; exit 0 if all holds
//   tovrangel-host threads MODULE
//       calls ProcessFrame from several threads at once, each under its own
//       floating-point control words; exit 0 if each gets exactly its own back
//       and the same pixels
//   tovrangel-host run MODULE --size WxH [--pitch P] [--x87 64|53] [--rounding nearest|zero] IN OUT
//       converts raw frames of int16 y, cb, cr through the module
//   tovrangel-host paths
//       prints the conversion paths this processor runs (no module needed)
//   tovrangel-host bench MODULE [--frames N]
//       times ProcessFrame on 1920x1080 frames on each of those paths
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/frames.h"
#include "conversion/convert_path.h"

extern "C" int CallWithStackOffset(int (*process)(void*, void*), void* filter, void* frame, unsigned offset);

namespace {

constexpr int kTableSlots = 35;
constexpr int kFrameInfoWords = 64;  // the host's record is longer than what the filter reads
constexpr uint32_t kJunk = 0xDEADBEEF;
constexpr int16_t kPadding[3] = {-7777, 1234, -4321};

using GetTableFunction = void* (*)();
using InitFunction = int (*)(void*);
using ProcessFunction = int (*)(void*, void*);

struct Module {
  HMODULE handle = nullptr;
  uintptr_t begin = 0;
  uintptr_t end = 0;
  GetTableFunction get_table = nullptr;
  uint32_t* table = nullptr;
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "tovrangel-host: %s\n", message.c_str());
  std::exit(1);
}

Module Load(const char* path) {
  Module module;
  module.handle = LoadLibraryA(path);
  if (module.handle == nullptr) {
    Fail(std::string("cannot load ") + path + " (error " + std::to_string(GetLastError()) + ")");
  }
  const auto base = reinterpret_cast<const uint8_t*>(module.handle);
  const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  module.begin = reinterpret_cast<uintptr_t>(base);
  module.end = module.begin + nt->OptionalHeader.SizeOfImage;
  module.get_table = reinterpret_cast<GetTableFunction>(
      reinterpret_cast<void*>(GetProcAddress(module.handle, "GetFilterTable")));
  if (module.get_table == nullptr) {
    Fail("the module has no export GetFilterTable");
  }
  module.table = static_cast<uint32_t*>(module.get_table());
  if (module.table == nullptr) {
    Fail("GetFilterTable returned null");
  }
  return module;
}

bool InModule(const Module& m, uint32_t address) { return address >= m.begin && address < m.end; }

std::string Describe(const Module& m, int offset, uint32_t value) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  const bool string_slot = offset == 12 || offset == 84;
  const bool code_slot = offset == 48 || offset == 52;
  if (value != 0 && (string_slot || code_slot)) {
    if (!InModule(m, value)) {
      return "pointer outside the module";
    }
    if (code_slot) {
      return "function in the module";
    }
    const char* s = reinterpret_cast<const char*>(static_cast<uintptr_t>(value));
    return std::string("string \"") + s + "\"";
  }
  return text;
}

int PrintTable(const Module& m) {
  for (int slot = 0; slot < kTableSlots; ++slot) {
    std::printf("%3d: %s\n", slot * 4, Describe(m, slot * 4, m.table[slot]).c_str());
  }
  return 0;
}

// The x87 control word and MXCSR the host leaves for the module.
struct FpState {
  uint16_t x87;
  uint32_t mxcsr;
};

FpState ReadFpState() {
  FpState s{};
  __asm__ volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(s.x87), "=m"(s.mxcsr));
  return s;
}

void WriteFpState(const FpState& s) { __asm__ volatile("fldcw %0\n\tldmxcsr %1" : : "m"(s.x87), "m"(s.mxcsr)); }

struct Host {
  Module module;
  FpState fp{0x037F, 0x1F80};
  std::vector<uint32_t> frame_info = std::vector<uint32_t>(kFrameInfoWords, kJunk);

  int Init() {
    auto init = reinterpret_cast<InitFunction>(static_cast<uintptr_t>(module.table[13]));
    return Call([&] { return init(nullptr); });
  }

  // `stack_offset`: how far below a 16-byte boundary the stack is at the call.
  int Process(int16_t* pixels, int32_t width, int32_t height, int32_t pitch, unsigned stack_offset = 0) {
    frame_info.assign(kFrameInfoWords, kJunk);
    frame_info[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pixels));
    frame_info[3] = static_cast<uint32_t>(width);
    frame_info[4] = static_cast<uint32_t>(height);
    frame_info[5] = static_cast<uint32_t>(pitch);
    auto process = reinterpret_cast<ProcessFunction>(static_cast<uintptr_t>(module.table[12]));
    // The filter object is the host's own; the module must not read it.
    void* const filter = reinterpret_cast<void*>(uintptr_t{0xBAADF00D});
    return Call([&] { return CallWithStackOffset(process, filter, frame_info.data(), stack_offset); });
  }

  // Calls into the module under the host's floating-point state and checks
  // that the module gives it back as it found it.
  template <typename F>
  int Call(F call) {
    const FpState saved = ReadFpState();
    WriteFpState(fp);
    const int result = call();
    const FpState after = ReadFpState();
    WriteFpState(saved);
    if (after.x87 != fp.x87 || after.mxcsr != fp.mxcsr) {
      char text[160];
      std::snprintf(text, sizeof text, "the module changed the host's control words: x87 %04X -> %04X, MXCSR %08lX -> %08lX",
                    fp.x87, after.x87, static_cast<unsigned long>(fp.mxcsr), static_cast<unsigned long>(after.mxcsr));
      Fail(text);
    }
    return result;
  }
};

int Check(const Module& m) {
  int failures = 0;
  auto expect = [&](bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    failures += !ok;
  };
  expect(m.get_table() == m.table && m.get_table() == m.table, "GetFilterTable gives the same address every call");

  Host host{m};
  const std::vector<uint32_t> table_before(m.table, m.table + kTableSlots);
  expect(host.Init() == 1, "InitFilter returns 1");

  // A 4x3 frame in a buffer of pitch 6, the rest sentinel pixels.
  std::vector<int16_t> buffer(6 * 4 * 3);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = kPadding[i % 3];
  for (int row = 0; row < 3; ++row) {
    for (int x = 0; x < 4; ++x) {
      int16_t* p = &buffer[(row * 6 + x) * 3];
      p[0] = static_cast<int16_t>(500 + 300 * x + 700 * row);
      p[1] = static_cast<int16_t>(-300 + 200 * x);
      p[2] = static_cast<int16_t>(400 - 250 * row);
    }
  }
  const std::vector<int16_t> original = buffer;
  const struct {
    int32_t width, height;
    const char* what;
  } empty[] = {{4, 0, "height 0"}, {0, 3, "width 0"}, {4, -1, "height -1"}, {-4, 3, "width -4"}};
  for (const auto& e : empty) {
    const int result = host.Process(buffer.data(), e.width, e.height, 6);
    expect(result == 1 && buffer == original, (std::string(e.what) + ": returns 1, buffer untouched").c_str());
  }

  host.fp = {0x0E7F /* 53-bit, toward zero */, 0x1F80 | 0x6000};
  expect(host.Process(buffer.data(), 4, 3, 6) == 1, "ProcessFrame returns 1 (host at 53-bit, toward zero)");
  bool padding_kept = true;
  bool converted = false;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const bool image = (i / 3) % 6 < 4 && (i / 3) / 6 < 3;
    if (image) converted |= buffer[i] != original[i];
    else padding_kept &= buffer[i] == original[i];
  }
  expect(converted, "the frame was converted");
  expect(padding_kept, "the pixels between width and pitch are untouched");
  const std::vector<int16_t> converted_frame = buffer;
  for (unsigned offset : {4u, 8u, 12u}) {
    buffer = original;
    const int result = host.Process(buffer.data(), 4, 3, 6, offset);
    expect(result == 1 && buffer == converted_frame,
           ("called with the stack " + std::to_string(offset) + " bytes off 16-byte alignment: the same frame").c_str());
  }
  expect(std::equal(table_before.begin(), table_before.end(), m.table), "the filter table is unchanged after processing");
  std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
  return failures == 0 ? 0 : 1;
}

// One host thread calling ProcessFrame again and again on a buffer of its own.
struct ThreadWorker {
  Host host;
  const std::vector<int16_t>* original;
  const std::vector<int16_t>* expected;
  HANDLE start;
  int32_t width, height;
  int calls;
  int wrong_pixels = 0;
  int wrong_results = 0;
};

DWORD WINAPI RunThreadWorker(void* argument) {
  auto* w = static_cast<ThreadWorker*>(argument);
  WaitForSingleObject(w->start, INFINITE);
  std::vector<int16_t> buffer;
  for (int call = 0; call < w->calls; ++call) {
    buffer = *w->original;
    // Host::Call stops the program if the module gives other control words back.
    w->wrong_results += w->host.Process(buffer.data(), w->width, w->height, w->width) != 1;
    w->wrong_pixels += buffer != *w->expected;
  }
  return 0;
}

// Several host threads call ProcessFrame at once on buffers of their own, each
// under other x87 and SSE control words (precision, rounding, flush-to-zero,
// a raised flag), and check what each call gives back: the thread's own
// control words, exactly, and the pixels one call under the usual state gives.
int CheckThreads(const Module& m) {
  constexpr int32_t kWidth = 160, kHeight = 90;
  constexpr int kCalls = 40;
  const FpState states[] = {
      {0x037F, 0x1F80},           // 64-bit, nearest
      {0x0E7F, 0x1F80 | 0x6000},  // 53-bit, toward zero
      {0x007F, 0x1F80 | 0x8040},  // 24-bit, nearest; flush-to-zero, denormals-are-zero
      {0x0B7F, 0x1F80 | 0x4020},  // 64-bit, up; up, the precision flag raised
  };
  constexpr int kThreads = sizeof states / sizeof states[0];

  std::vector<int16_t> original(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (std::size_t i = 0; i < original.size(); ++i) {
    original[i] = static_cast<int16_t>(static_cast<int>((i * 7919 + i / 3 * 104729) % 12000) - 4000);
  }
  std::vector<int16_t> expected = original;
  Host reference{m};
  if (reference.Process(expected.data(), kWidth, kHeight, kWidth) != 1) Fail("ProcessFrame did not return 1");

  const HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<ThreadWorker> workers;
  for (const FpState& state : states) {
    workers.push_back({Host{m}, &original, &expected, start, kWidth, kHeight, kCalls});
    workers.back().host.fp = state;
  }
  std::vector<HANDLE> threads;
  for (ThreadWorker& w : workers) {
    const HANDLE thread = CreateThread(nullptr, 0, RunThreadWorker, &w, 0, nullptr);
    if (thread == nullptr) Fail("cannot start a thread (error " + std::to_string(GetLastError()) + ")");
    threads.push_back(thread);
  }
  SetEvent(start);
  WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
  for (const HANDLE thread : threads) CloseHandle(thread);
  CloseHandle(start);

  int failures = 0;
  for (int i = 0; i < kThreads; ++i) {
    const ThreadWorker& w = workers[i];
    const bool ok = w.wrong_pixels == 0 && w.wrong_results == 0;
    std::printf("%s: thread %d, x87 %04X, MXCSR %08lX: %d calls, control words given back each time, %d with other "
                "pixels, %d not returning 1\n",
                ok ? "ok" : "FAILED", i, w.host.fp.x87, static_cast<unsigned long>(w.host.fp.mxcsr), kCalls,
                w.wrong_pixels, w.wrong_results);
    failures += !ok;
  }
  std::printf("%s\n", failures == 0 ? "all threads got their own state back and the same pixels" : "some threads FAILED");
  return failures == 0 ? 0 : 1;
}

struct RunOptions {
  int32_t width = 0, height = 0, pitch = 0;
  FpState fp{0x037F, 0x1F80};
  std::string in, out;
};

bool ParseSize(const char* text, int32_t& w, int32_t& h) {
  char tail = 0;
  long lw = 0, lh = 0;
  return std::sscanf(text, "%ldx%ld%c", &lw, &lh, &tail) == 2 && lw > 0 && lh > 0 && lw <= 65536 && lh <= 65536 &&
         ((w = lw), (h = lh), true);
}

int Run(const Module& m, const RunOptions& o) {
  const int32_t pitch = o.pitch > 0 ? o.pitch : o.width;
  if (pitch < o.width) Fail("--pitch must be at least the width");
  std::FILE* in = std::fopen(o.in.c_str(), "rb");
  if (in == nullptr) Fail("cannot read " + o.in);
  std::FILE* out = std::fopen(o.out.c_str(), "wb");
  if (out == nullptr) Fail("cannot write " + o.out);

  Host host{m};
  host.fp = o.fp;
  const std::vector<uint32_t> table_before(m.table, m.table + kTableSlots);
  if (host.Init() != 1) Fail("InitFilter did not return 1");

  const std::size_t row_values = static_cast<std::size_t>(o.width) * 3;
  std::vector<int16_t> buffer(static_cast<std::size_t>(pitch) * o.height * 3);
  std::vector<int16_t> row(row_values);
  for (int frame = 1;; ++frame) {
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = kPadding[i % 3];
    for (int32_t y = 0; y < o.height; ++y) {
      const std::size_t got = std::fread(&buffer[static_cast<std::size_t>(y) * pitch * 3], 2, row_values, in);
      if (got == 0 && y == 0) {
        if (!std::equal(table_before.begin(), table_before.end(), m.table)) Fail("the filter table changed");
        std::fclose(in);
        return std::fclose(out) == 0 ? 0 : 1;
      }
      if (got != row_values) Fail("input ends inside frame " + std::to_string(frame));
    }
    if (host.Process(buffer.data(), o.width, o.height, pitch) != 1) Fail("ProcessFrame did not return 1");
    for (int32_t y = 0; y < o.height; ++y) {
      const int16_t* line = &buffer[static_cast<std::size_t>(y) * pitch * 3];
      for (std::size_t i = row_values; i < static_cast<std::size_t>(pitch) * 3; ++i) {
        if (line[i] != kPadding[i % 3]) Fail("the module wrote past the width of row " + std::to_string(y));
      }
      if (std::fwrite(line, 2, row_values, out) != row_values) Fail("cannot write " + o.out);
    }
  }
}

// The paths the module can take on this processor; the module has no AVX-512 path.
std::vector<tovrangel::ConvertPath> ModulePaths() {
  std::vector<tovrangel::ConvertPath> paths;
  for (auto path : {tovrangel::ConvertPath::kPlain, tovrangel::ConvertPath::kSse2, tovrangel::ConvertPath::kAvx2}) {
    if (tovrangel::RunnablePath(path) == path) paths.push_back(path);
  }
  return paths;
}

int PrintPaths() {
  for (auto path : ModulePaths()) std::printf("%s\n", tovrangel::ConvertPathName(path));
  return 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Times ProcessFrame on each path in turn, round after round, so that every
// path sees the same state of the machine; the module reads the path from
// the environment it shares with the host.
int Bench(const Module& m, int frames) {
  constexpr int32_t kWidth = 1920, kHeight = 1080;
  const auto source = tovrangel::bench::NaturalFrame(kWidth, kHeight);
  const auto paths = ModulePaths();
  std::vector<std::vector<double>> seconds(paths.size()), ratios(paths.size());
  Host host{m};
  std::vector<tovrangel::YcPixel> frame;
  for (int round = 0; round < frames; ++round) {
    for (std::size_t p = 0; p < paths.size(); ++p) {
      _putenv((std::string("TOVRANGEL_CONVERT_PATH=") + tovrangel::ConvertPathName(paths[p])).c_str());
      frame = source;
      const auto start = std::chrono::steady_clock::now();
      host.Process(&frame[0].y, kWidth, kHeight, kWidth);
      seconds[p].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      ratios[p].push_back(seconds[p].back() / seconds[0].back());
    }
  }
  _putenv("TOVRANGEL_CONVERT_PATH=");
  std::printf("ProcessFrame, 1920x1080, one thread, medians of %d frames\n", frames);
  std::printf("%-8s %10s %10s %9s\n", "path", "ms/frame", "ns/pixel", "x plain");
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const double median = Median(seconds[p]);
    std::printf("%-8s %10.1f %10.1f %9.3f\n", tovrangel::ConvertPathName(paths[p]), median * 1e3,
                median * 1e9 / (double(kWidth) * kHeight), Median(ratios[p]));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "paths") return PrintPaths();
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: tovrangel-host table MODULE\n"
                 "       tovrangel-host check MODULE\n"
                 "       tovrangel-host threads MODULE\n"
                 "       tovrangel-host run MODULE --size WxH [--pitch P] [--x87 64|53] [--rounding nearest|zero] IN OUT\n"
                 "       tovrangel-host paths\n"
                 "       tovrangel-host bench MODULE [--frames N]\n");
    return 2;
  }
  const std::string command = argv[1];
  const Module module = Load(argv[2]);
  if (command == "table") return PrintTable(module);
  if (command == "check") return Check(module);
  if (command == "threads") return CheckThreads(module);
  if (command == "bench") {
    const int frames = argc > 4 && std::string(argv[3]) == "--frames" ? std::atoi(argv[4]) : 9;
    if (frames < 1) Fail("--frames takes a positive number");
    return Bench(module, frames);
  }
  if (command != "run") Fail("unknown command " + command);

  RunOptions o;
  std::vector<std::string> files;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--size") {
      if (!ParseSize(value, o.width, o.height)) Fail("bad --size");
      ++i;
    } else if (arg == "--pitch") {
      o.pitch = std::atoi(value);
      ++i;
    } else if (arg == "--x87") {
      const std::string v = value;
      if (v != "64" && v != "53") Fail("--x87 takes 64 or 53");
      o.fp.x87 = static_cast<uint16_t>((o.fp.x87 & ~0x0300) | (v == "64" ? 0x0300 : 0x0200));
      ++i;
    } else if (arg == "--rounding") {
      const std::string v = value;
      if (v != "nearest" && v != "zero") Fail("--rounding takes nearest or zero");
      const bool zero = v == "zero";
      o.fp.x87 = static_cast<uint16_t>((o.fp.x87 & ~0x0C00) | (zero ? 0x0C00 : 0));
      o.fp.mxcsr = (o.fp.mxcsr & ~0x6000u) | (zero ? 0x6000u : 0);
      ++i;
    } else {
      files.push_back(arg);
    }
  }
  if (o.width == 0 || files.size() != 2) Fail("run needs --size WxH, IN and OUT");
  o.in = files[0];
  o.out = files[1];
  return Run(module, o);
}
