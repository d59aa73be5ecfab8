// Thumbnails and the scaling library against libvips' command-line tools, each side as one
// whole process over the same files:
//   - thumbnails, per group of corpus files (camera and other photos as JPEG, photos as PNG,
//     screenshots, GIFs, and all of them together): imaging_cli (MakeThumbnail, then
//     PNGImageToBytes into a file) against `vipsthumbnail -s 120` writing PNG. Each process
//     makes at least 20 thumbnails (a small group's list is repeated), so that start-up does not
//     drown the per-thumbnail cost;
//   - half-size resize of a large JPEG: imaging_cli resize (the scaling library's Resize, quality
//     100, into a file) against `vips resize` at scale 0.5 writing quality 100.
// Every iteration runs both, one after the other, so drift of the machine hits both alike.
// Counters: "ratio" is our wall time over libvips' for the whole run, "cpu_ratio" the same for
// the CPU time (user + system) of the processes, the steadier figure on a shared machine; below
// 1 we are faster. "*_ms" are per thumbnail (per run for the resize).
//
//   build/<dir>/bin/imaging_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

// CPU time (user + system) of all waited-for children so far, in seconds.
double ChildrenCpu() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The groups of corpus files; PNG photos and screenshots are named, the rest are folders.
std::vector<std::string> GroupFiles(const std::string& group) {
  std::vector<std::string> files;
  auto folder = [&](const char* name) {
    for (const auto& entry : fs::directory_iterator(Corpus(name))) {
      files.push_back(entry.path().string());
    }
  };
  if (group == "photos" || group == "all") folder("jpeg");
  if (group == "gifs" || group == "all") folder("gif");
  if (group == "png_photos" || group == "all") {
    for (const char* name : {"png/photo-no-ancillary.png", "png/srgb-palette-indexed.png",
                             "png/srgb-rgba-photo.png"}) {
      files.push_back(Corpus(name));
    }
  }
  if (group == "screenshots" || group == "all")
    files.push_back(Corpus("png/screenshot-ui-rgb.png"));
  std::sort(files.begin(), files.end());
  return files;
}

// The files of a group that both sides can read (libvips and our decoders differ on a few
// exotic files; a file either side refuses would time an error path, not a thumbnail).
std::vector<std::string> ThumbnailFiles(const std::string& group) {
  std::vector<std::string> files;
  const std::string ours = ScratchDir("probe-ours"), theirs = ScratchDir("probe-vips");
  for (const std::string& path : GroupFiles(group)) {
    if (Run(kCli, {"thumbnails", ours, path}) &&
        Run("vipsthumbnail", {"-s", "120", "-o", theirs + "/%s.png", path})) {
      files.push_back(path);
    }
  }
  return files;
}

// Runs both sides once per iteration; `units` is the number of items one run makes.
void Compare(benchmark::State& state, const std::function<bool()>& ours,
             const std::function<bool()>& theirs, double units = 1) {
  using Clock = std::chrono::steady_clock;
  double ours_total = 0, theirs_total = 0, ours_cpu = 0, theirs_cpu = 0;
  for (auto _ : state) {
    const double c0 = ChildrenCpu();
    const auto t0 = Clock::now();
    const bool theirs_ok = theirs();
    const auto t1 = Clock::now();
    const double c1 = ChildrenCpu();
    const bool ours_ok = ours();
    const auto t2 = Clock::now();
    const double c2 = ChildrenCpu();
    if (!theirs_ok || !ours_ok) {
      state.SkipWithError(theirs_ok ? "our run failed" : "the libvips run failed (libvips-tools?)");
      return;
    }
    theirs_total += std::chrono::duration<double>(t1 - t0).count();
    const double o = std::chrono::duration<double>(t2 - t1).count();
    ours_total += o;
    theirs_cpu += c1 - c0;
    ours_cpu += c2 - c1;
    state.SetIterationTime(o);
  }
  const double per = 1e3 / (static_cast<double>(state.iterations()) * units);
  state.counters["vips_ms"] = benchmark::Counter(theirs_total * per);
  state.counters["ours_ms"] = benchmark::Counter(ours_total * per);
  state.counters["vips_cpu_ms"] = benchmark::Counter(theirs_cpu * per);
  state.counters["ours_cpu_ms"] = benchmark::Counter(ours_cpu * per);
  state.counters["ratio"] = benchmark::Counter(ours_total / theirs_total);
  state.counters["cpu_ratio"] = benchmark::Counter(ours_cpu / theirs_cpu);
}

void BM_Thumbnails(benchmark::State& state, const std::string& group) {
  const std::vector<std::string> files = ThumbnailFiles(group);
  if (files.empty()) {
    state.SkipWithError("no file of the group reads on both sides");
    return;
  }
  const size_t repeat = (20 + files.size() - 1) / files.size();
  const std::string ours_dir = ScratchDir("ours"), theirs_dir = ScratchDir("vips");
  std::vector<std::string> ours_args = {"thumbnails", ours_dir};
  std::vector<std::string> theirs_args = {"-s", "120", "-o", theirs_dir + "/%s.png"};
  for (size_t r = 0; r < repeat; ++r) {
    ours_args.insert(ours_args.end(), files.begin(), files.end());
    theirs_args.insert(theirs_args.end(), files.begin(), files.end());
  }
  const double thumbnails = static_cast<double>(files.size() * repeat);
  Compare(
      state, [&] { return Run(kCli, ours_args); },
      [&] { return Run("vipsthumbnail", theirs_args); }, thumbnails);
  state.counters["files"] = benchmark::Counter(static_cast<double>(files.size()));
  state.counters["thumbnails"] = benchmark::Counter(thumbnails);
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

BENCHMARK_CAPTURE(BM_Thumbnails, all, std::string("all"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Thumbnails, photos, std::string("photos"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Thumbnails, png_photos, std::string("png_photos"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Thumbnails, screenshots, std::string("screenshots"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Thumbnails, gifs, std::string("gifs"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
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
