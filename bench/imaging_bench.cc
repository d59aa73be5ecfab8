// Thumbnails and the scaling library against libvips' command-line tools, each side as one
// whole process over the same files:
//   - thumbnails: imaging_cli (MakeThumbnail, then PNGImageToBytes into a file) against
//     vipsthumbnail fitting the same files into 120 x 120 and writing PNG;
//   - half-size resize of a large JPEG: imaging_cli resize (the scaling library's Resize, quality
//     100, into a file) against `vips resize` at scale 0.5 writing quality 100.
// Every iteration runs both, one after the other, so drift of the machine hits both alike. The
// counter "ratio" is our time over libvips' time for the whole run: below 1 we are faster.
//
//   build/<dir>/bin/imaging_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

const std::string kCli = CORE_BIN_DIR "/imaging_cli";

std::string Corpus(const std::string& name) { return CORE_CORPUS_DIR "/" + name; }

std::string ScratchDir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / "imaging_bench" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

bool Run(const std::string& program, const std::vector<std::string>& args) {
  core::platform::ProcessResult r = core::platform::RunProcess(program, args, "");
  return r.startErrno == 0 && r.exited && r.exitStatus == 0;
}

// The photos and PNGs of the corpus that both sides can read (libvips and our decoders differ
// on a few exotic files; a file either side refuses would time an error path, not a thumbnail).
std::vector<std::string> ThumbnailFiles() {
  std::vector<std::string> files;
  const std::string ours = ScratchDir("probe-ours"), theirs = ScratchDir("probe-vips");
  for (const char* folder : {"jpeg", "png"}) {
    for (const auto& entry : fs::directory_iterator(Corpus(folder))) {
      const std::string path = entry.path().string();
      if (Run(kCli, {"thumbnails", ours, path}) &&
          Run("vipsthumbnail", {"-s", "120", "-o", theirs + "/%s.png", path})) {
        files.push_back(path);
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void Compare(benchmark::State& state, const std::function<bool()>& ours,
             const std::function<bool()>& theirs) {
  using Clock = std::chrono::steady_clock;
  double ours_total = 0, theirs_total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool theirs_ok = theirs();
    const auto t1 = Clock::now();
    const bool ours_ok = ours();
    const auto t2 = Clock::now();
    if (!theirs_ok || !ours_ok) {
      state.SkipWithError(theirs_ok ? "our run failed" : "the libvips run failed (libvips-tools?)");
      return;
    }
    theirs_total += std::chrono::duration<double>(t1 - t0).count();
    const double o = std::chrono::duration<double>(t2 - t1).count();
    ours_total += o;
    state.SetIterationTime(o);
  }
  state.counters["vips_ms"] = benchmark::Counter(theirs_total * 1e3 / state.iterations());
  state.counters["ours_ms"] = benchmark::Counter(ours_total * 1e3 / state.iterations());
  state.counters["ratio"] = benchmark::Counter(ours_total / theirs_total);
}

void BM_CorpusThumbnails(benchmark::State& state) {
  static const std::vector<std::string> files = ThumbnailFiles();
  const std::string ours_dir = ScratchDir("ours"), theirs_dir = ScratchDir("vips");
  std::vector<std::string> ours_args = {"thumbnails", ours_dir};
  std::vector<std::string> theirs_args = {"-s", "120", "-o", theirs_dir + "/%s.png"};
  ours_args.insert(ours_args.end(), files.begin(), files.end());
  theirs_args.insert(theirs_args.end(), files.begin(), files.end());
  Compare(
      state, [&] { return Run(kCli, ours_args); },
      [&] { return Run("vipsthumbnail", theirs_args); });
  state.counters["files"] = benchmark::Counter(static_cast<double>(files.size()));
}

void BM_ResizeHalf(benchmark::State& state, const std::string& file, int w, int h) {
  const std::string dir = ScratchDir("resize");
  const std::string input = Corpus(file);
  Compare(
      state,
      [&] {
        return Run(kCli, {"resize", input, dir + "/ours.jpg", std::to_string(w / 2),
                          std::to_string(h / 2)});
      },
      [&] {
        return Run("vips", {"resize", input, dir + "/vips.jpg[Q=100]", "0.5"});
      });
}

BENCHMARK(BM_CorpusThumbnails)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ResizeHalf, nokia_4608x1976, std::string("jpeg/large-nokia-4608x1976.jpg"),
                  4608, 1976)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_ResizeHalf, iphone_3264x2448,
                  std::string("jpeg/large-iphone6-3264x2448-exifthumb.jpg"), 3264, 2448)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
