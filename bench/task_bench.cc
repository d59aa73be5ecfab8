// The task manager against plain command-line peers and against itself at another size, each
// measured as a ratio in one run:
//
//   IncludeVsFind: importing a generated tree of 100,000 entries, 10,000 of them images (each
//     name reported to a counter as the import call does, or no report), against `find`
//     listing the tree's files.
//   CompressCost: queueing 10,000 ids against queueing 1,000 (the goal is a linear cost).
//   BatchCompressVsXargs: compressing a batch through the manager's queue and worker loop
//     against the same tool commands run by `xargs -P` at the same parallelism: the test
//     corpus, and 23 small GIFs.
//
// Each iteration times both sides back to back (alternating which goes first); the reported
// time is ours, and the counters give both sides and their ratio (ours / peer, lower is
// better). Run: build/<dir>/bin/task_bench (needs the tool folder, tools/bin).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/compress_options.h"
#include "format/detect_format.h"
#include "format/png_chunks.h"
#include "platform/process.h"
#include "task/task_manager.h"
#include "testing/task_events.h"
#include "testing/temp_dir.h"
#include "util/log.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- Import ----

constexpr int kTreeEntries = 100000;
constexpr int kTreeImages = 10000;

// 100 folders of 1,000 empty files: every tenth an image (.jpg, .png, .gif and .jpeg in
// turn), the others documents and videos.
const testing::TempDir& importTree() {
  static const testing::TempDir* tree = [] {
    auto* dir = new testing::TempDir();  // kept for the whole run
    const char* images[] = {"jpg", "png", "gif", "jpeg"};
    const char* others[] = {"txt", "mp4", "json", "pdf", "xmp", "doc", "mov", "csv", "html"};
    for (int d = 0; d < 100; ++d) {
      const std::string folder = dir->Path(fmt::format("album{:03}", d));
      fs::create_directory(folder);
      for (int f = 0; f < 1000; ++f) {
        const char* ext = f % 10 == 0 ? images[(f / 10) % 4] : others[f % 10 - 1];
        std::ofstream(fmt::format("{}/file{:04}.{}", folder, f, ext));
      }
    }
    return dir;
  }();
  return *tree;
}

void IncludeVsFind(benchmark::State& state) {
  const testing::TempDir& tree = importTree();
  const bool withNames = state.range(0) != 0;
  util::SetLogLevel(util::LogLevel::kError);
  double ours = 0, peer = 0;
  int n = 0;
  for (auto _ : state) {
    auto runOurs = [&] {
      task::taskManager manager({});
      // What the import call keeps for its progress messages: the count and the last name.
      std::mutex mu;
      uint64_t count = 0;
      std::string last;
      auto report = [&](const std::string& name) {
        std::lock_guard<std::mutex> lock(mu);
        ++count;
        last = name;
      };
      const auto start = Clock::now();
      auto images = manager.Include(
          withNames ? std::function<void(const std::string&)>(report) : nullptr, {tree.path()});
      const double s = secondsSince(start);
      if (images.size() != kTreeImages) state.SkipWithError("not every image was imported");
      if (withNames && count != kTreeImages) state.SkipWithError("not every name was reported");
      return s;
    };
    auto runPeer = [&] {
      const auto start = Clock::now();
      platform::ProcessResult r = platform::RunProcess("find", {tree.path(), "-type", "f"}, "");
      const double s = secondsSince(start);
      if (std::count(r.out.begin(), r.out.end(), '\n') != kTreeEntries) {
        state.SkipWithError("find listed another number of files");
      }
      return s;
    };
    double o, p;
    if (n % 2 == 0) {
      o = runOurs();
      p = runPeer();
    } else {
      p = runPeer();
      o = runOurs();
    }
    state.SetIterationTime(o);
    ours += o;
    peer += p;
    ++n;
  }
  state.counters["ours_s"] = ours / n;
  state.counters["find_s"] = peer / n;
  state.counters["ratio"] = ours / peer;
}
// Arg 1: every name reported, as the import call does; 0: no report.
BENCHMARK(IncludeVsFind)
    ->ArgName("names")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// ---- Queueing ----

// The time Compress takes to queue `n` ids of the images of the import tree. The only
// compression the worker loop starts is held at a gate, so the queue is not drained meanwhile.
double compressSeconds(size_t n) {
  testing::Gate gate;
  task::taskManager manager({.compress = [&gate](task::TaskImage&) {
    gate.Wait();
    return util::Error();
  }});
  auto images = manager.Include(nullptr, {importTree().path()});
  std::vector<uint64_t> ids;
  for (size_t i = 0; i < n && i < images.size(); ++i) ids.push_back(images[i]->ID);
  const auto start = Clock::now();
  manager.Compress(ids, nullptr);
  const double s = secondsSince(start);
  gate.Open();
  return s;
}

void CompressCost(benchmark::State& state) {
  util::SetLogLevel(util::LogLevel::kError);
  double small = 0, large = 0;
  int n = 0;
  for (auto _ : state) {
    double s, l;
    if (n % 2 == 0) {
      s = compressSeconds(1000);
      l = compressSeconds(10000);
    } else {
      l = compressSeconds(10000);
      s = compressSeconds(1000);
    }
    state.SetIterationTime(l);
    small += s;
    large += l;
    ++n;
  }
  state.counters["ids1000_ms"] = small / n * 1e3;
  state.counters["ids10000_ms"] = large / n * 1e3;
  state.counters["ratio"] = large / small;  // linear: 10
}
BENCHMARK(CompressCost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- Batch compression ----

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

const std::string kToolDir = std::string(CORE_SOURCE_DIR) + "/tools/bin";

std::string toolPath(const std::string& name) { return shellQuote(kToolDir + "/" + name); }

// The command line the pipeline runs for one file without options, as one sh command: the
// same tools with the same arguments, writing into `out`.
std::string toolCommand(const std::string& in, const std::string& out) {
  const format::ImageFormat format = format::DetectFileFormat(in).value;
  if (format == format::ImageFormat::kJpg) {
    return fmt::format(
        "{} -optimize -quant-baseline -quality 67 -sample 1x1 -quant-table 3 {} > {}",
        toolPath("cjpeg-mod"), shellQuote(in), shellQuote(out));
  }
  if (format == format::ImageFormat::kPng) {
    std::ifstream f(in, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    const char* lossless = format::PNGExistColorProfile(bytes) ? "advdef" : "advpng";
    return fmt::format(
        "{} {} --output={} --quality=10-98 -f --strip; [ $? -eq 99 ] && cp {} {}; {} -z -3 {}",
        toolPath("pngquant-mod"), shellQuote(in), shellQuote(out), shellQuote(in), shellQuote(out),
        toolPath(lossless), shellQuote(out));
  }
  return fmt::format("{} -O5 --lossy=30 -o {} {}", toolPath("gifsicle"), shellQuote(out),
                     shellQuote(in));
}

// A batch to compress: each file to copy in, with the name it gets there.
struct BatchFile {
  std::string source;
  std::string name;
};

// The valid JPEG, PNG and GIF files of the corpus.
std::vector<BatchFile> corpusBatch() {
  std::vector<BatchFile> files;
  for (const char* sub : {"jpeg", "png", "gif"}) {
    for (const auto& e : fs::directory_iterator(std::string(CORE_CORPUS_DIR) + "/" + sub)) {
      files.push_back({e.path().string(), e.path().filename().string()});
    }
  }
  std::sort(files.begin(), files.end(),
            [](const BatchFile& a, const BatchFile& b) { return a.source < b.source; });
  return files;
}

// 23 small GIFs: the corpus GIFs under 20 KB, taken in turn under names of their own.
std::vector<BatchFile> smallGifBatch() {
  std::vector<std::string> small;
  for (const auto& e : fs::directory_iterator(std::string(CORE_CORPUS_DIR) + "/gif")) {
    if (e.file_size() < 20000) small.push_back(e.path().string());
  }
  std::sort(small.begin(), small.end());
  std::vector<BatchFile> files;
  for (size_t i = 0; i < 23 && !small.empty(); ++i) {
    files.push_back({small[i % small.size()], fmt::format("gif{:02}.gif", i)});
  }
  return files;
}

void BatchCompressVsXargs(benchmark::State& state, std::vector<BatchFile> (*batch)()) {
  util::SetLogLevel(util::LogLevel::kError);
  const int parallelism = task::ParallelLimit(std::thread::hardware_concurrency());
  const std::vector<BatchFile> files = batch();
  testing::TempDir work;
  const std::string in = work.Path("in");
  fs::create_directory(in);
  for (const BatchFile& f : files) fs::copy_file(f.source, in + "/" + f.name);

  auto bytesIn = [](const std::string& dir) {
    double total = 0;
    for (const auto& e : fs::directory_iterator(dir)) total += static_cast<double>(e.file_size());
    return total;
  };
  double ours = 0, peer = 0;
  double oursBytes = 0, peerBytes = 0, failed = 0;
  int n = 0;
  for (auto _ : state) {
    auto runOurs = [&] {
      // A folder of its own each time: the process remembers the outputs it wrote and never
      // lets another image replace one.
      const std::string out = work.Path(fmt::format("ours{}", n));
      fs::create_directory(out);
      testing::TaskEvents events;
      task::taskManager manager({.folders = {.binDir = kToolDir, .cacheDir = work.Path("cache")},
                                 .parallelism = parallelism,
                                 .listener = &events});
      auto images = manager.Include(nullptr, {in});
      auto options = std::make_shared<engine::CompressOptions>();
      options->output_dir = out;
      const auto start = Clock::now();
      manager.Compress({}, options);
      events.WaitForEnds(images.size(), std::chrono::minutes(30));
      const double s = secondsSince(start);
      oursBytes = bytesIn(out);
      failed = 0;
      for (const auto& e : events.All()) failed += e.kind == testing::TaskEvent::Kind::kFailed;
      return s;
    };
    auto runPeer = [&] {
      const std::string out = work.Path("peer");
      fs::remove_all(out);
      fs::create_directory(out);
      const std::string list = work.Path("commands");
      {
        std::ofstream cmds(list);
        for (const auto& e : fs::directory_iterator(in)) {
          cmds << toolCommand(e.path().string(), out + "/" + e.path().filename().string()) << "\n";
        }
      }
      const auto start = Clock::now();
      platform::RunProcess(
          "xargs",
          {"-a", list, "-d", "\\n", "-n", "1", "-P", std::to_string(parallelism), "sh", "-c"}, "");
      const double s = secondsSince(start);
      peerBytes = bytesIn(out);
      return s;
    };
    double o, p;
    if (n % 2 == 0) {
      o = runOurs();
      p = runPeer();
    } else {
      p = runPeer();
      o = runOurs();
    }
    state.SetIterationTime(o);
    ours += o;
    peer += p;
    ++n;
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["ours_failed"] = failed;  // larger outputs and unreadable files, by design
  state.counters["ours_out_bytes"] = oursBytes;
  state.counters["xargs_out_bytes"] = peerBytes;
  state.counters["parallel"] = parallelism;
  state.counters["ours_s"] = ours / n;
  state.counters["xargs_s"] = peer / n;
  state.counters["ratio"] = ours / peer;
}
BENCHMARK_CAPTURE(BatchCompressVsXargs, corpus, corpusBatch)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BatchCompressVsXargs, gif23, smallGifBatch)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
}  // namespace core

BENCHMARK_MAIN();
