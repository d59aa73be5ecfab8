// The JPEG target-size search against `jpegoptim --size` (Debian) on the same photos and the
// same targets: 30, 50 and 70 percent of each photo's normal compressed size (the encoder at
// quality 67). For each side: how many results land within [0.90, 1.00] of the size asked
// for, the trials per photo, and the time per photo; at the end the ratios ours/jpegoptim from
// this one run. jpegoptim takes its target in whole kilobytes (1024 bytes), so its request is
// the target rounded down to a kilobyte and its band is measured against that. Then the GIF
// targets alone: the hit rate of the corpus GIFs at the same percentages.
//
//   build/<dir>/bin/engine_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/pipeline.h"
#include "platform/process.h"
#include "testing/output_capture.h"
#include "util/settings.h"

namespace core::engine {
namespace {

namespace fs = std::filesystem;

const char* const kPhotos[] = {
    "camera-canon40d-exifthumb-icc.jpg",
    "camera-nikon-d70-exifthumb.jpg",
    "camera-nikon-p6000-gps-xmp.jpg",
    "camera-samsung-big-makernote.jpg",
    "orientation-3.jpg",
    "orientation-6.jpg",
    "progressive-orientation-6.jpg",
    "progressive-icc-big-512k.jpg",
    "xmp-icc-bluesquare.jpg",
    "large-jolla-3264x2448-xmp.jpg",
    "large-iphone6-3264x2448-exifthumb.jpg",
};

struct Tally {
  int photos = 0;
  int inBand = 0;
  int trials = 0;
  double seconds = 0;
  double ratioSum = 0;  // size / request of every result that was written
  int written = 0;
};

std::map<std::string, Tally>& Results() {
  static std::map<std::string, Tally> results;
  return results;
}

const std::string& WorkDir() {
  static const std::string dir = [] {
    std::string d = (fs::temp_directory_path() / "engine_bench").string();
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string Copy(const std::string& photo) {
  const std::string dst = WorkDir() + "/" + photo;
  fs::copy_file(std::string(CORE_CORPUS_DIR) + "/jpeg/" + photo, dst,
                fs::copy_options::overwrite_existing);
  return dst;
}

// Each photo's normal compressed size, measured once.
int64_t NormalSize(const std::string& photo) {
  static std::map<std::string, int64_t> sizes;
  auto it = sizes.find(photo);
  if (it != sizes.end()) return it->second;
  testing::OutputCapture quiet;
  const std::string in = Copy(photo);
  const std::string out = in + ".normal.jpg";
  if (util::Error err = doCompress("jpg", "", in, out, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", photo.c_str(), err.Text().c_str());
    std::abort();
  }
  return sizes[photo] = static_cast<int64_t>(fs::file_size(out));
}

bool InBand(int64_t size, int64_t request) {
  const double r = static_cast<double>(size) / static_cast<double>(request);
  return r >= 0.90 && r <= 1.00;
}

void Count(const std::string& key, bool inBand, int trials, double seconds, double ratio) {
  Tally& t = Results()[key];
  if (ratio > 0) {
    t.ratioSum += ratio;
    ++t.written;
  }
  ++t.photos;
  t.inBand += inBand ? 1 : 0;
  t.trials += trials;
  t.seconds += seconds;
}

void BM_OurSearch(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  const std::string key = "ours/" + std::to_string(percent);
  for (auto _ : state) {
    for (const char* photo : kPhotos) {
      const int64_t request = NormalSize(photo) * percent / 100;
      const std::string in = Copy(photo);
      const std::string out = in + ".ours.jpg";
      CompressOptions options;
      options.targetSize = static_cast<uint64_t>(request);
      testing::OutputCapture capture;
      auto start = std::chrono::steady_clock::now();
      util::Error err = doCompress("jpg", "", in, out, &options);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // One line per trial: the search starts from the normal result.
      int trials = static_cast<int>(capture.LinesStartingWith("n: ").size());
      const int64_t size = err ? 0 : static_cast<int64_t>(fs::file_size(out));
      const bool hit = !err && InBand(size, request);
      Count(key, hit, trials, seconds, static_cast<double>(size) / static_cast<double>(request));
      fs::remove(out);
    }
  }
}

void BM_Jpegoptim(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  const std::string key = "jpegoptim/" + std::to_string(percent);
  for (auto _ : state) {
    for (const char* photo : kPhotos) {
      const int64_t kb = std::max<int64_t>(1, NormalSize(photo) * percent / 100 / 1024);
      const std::string in = Copy(photo);
      auto start = std::chrono::steady_clock::now();
      platform::ProcessResult r = platform::RunProcess(
          "jpegoptim", {"-v", "--size=" + std::to_string(kb), "--stdout", in}, "");
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // Verbose mode names every quality it tries: "(try 50)(try 25)...".
      int trials = 0;
      for (size_t at = 0; (at = r.err.find("(try ", at)) != std::string::npos; ++at) ++trials;
      const bool ok = r.startErrno == 0 && r.exited && r.exitStatus == 0;
      const int64_t size = ok ? static_cast<int64_t>(r.out.size()) : 0;
      const bool hit = ok && InBand(size, kb * 1024);
      Count(key, hit, trials, seconds, static_cast<double>(size) / static_cast<double>(kb * 1024));
    }
  }
}

// GIF targets: each corpus GIF at the same percentages of its normal size, through the same
// pipeline call. No peer: the figure is the hit rate in [0.90, 1.00].
void BM_GifSearch(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  const std::string key = "gif/" + std::to_string(percent);
  for (auto _ : state) {
    for (const auto& entry : fs::directory_iterator(std::string(CORE_CORPUS_DIR) + "/gif")) {
      const std::string in = WorkDir() + "/" + entry.path().filename().string();
      fs::copy_file(entry.path(), in, fs::copy_options::overwrite_existing);
      const std::string out = in + ".out.gif";
      testing::OutputCapture capture;
      if (doCompress("gif", "", in, out, nullptr)) continue;
      const int64_t request = static_cast<int64_t>(fs::file_size(out)) * percent / 100;
      fs::remove(out);
      CompressOptions options;
      options.targetSize = static_cast<uint64_t>(request);
      auto start = std::chrono::steady_clock::now();
      util::Error err = doCompress("gif", "", in, out, &options);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const int64_t size = err ? 0 : static_cast<int64_t>(fs::file_size(out));
      const int trials = static_cast<int>(capture.LinesStartingWith("n: ").size());
      Count(key, !err && InBand(size, request), trials, seconds,
            static_cast<double>(size) / static_cast<double>(request));
      fs::remove(out);
    }
  }
}

void Arguments(benchmark::internal::Benchmark* b) {
  b->Arg(30)->Arg(50)->Arg(70)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_OurSearch)->Apply(Arguments);
BENCHMARK(BM_Jpegoptim)->Apply(Arguments);
BENCHMARK(BM_GifSearch)->Apply(Arguments);

void PrintSummary() {
  std::printf("\n%-14s %8s %8s %12s %12s %14s\n", "side/target", "photos", "in band",
              "trials/photo", "s/photo", "size/request");
  for (auto& [key, t] : Results()) {
    std::printf("%-14s %8d %8d %12.2f %12.3f %14.3f\n", key.c_str(), t.photos, t.inBand,
                static_cast<double>(t.trials) / t.photos, t.seconds / t.photos,
                t.written ? t.ratioSum / t.written : 0.0);
  }
  Tally ours, peer, gif;
  for (auto& [key, t] : Results()) {
    Tally& side = key.rfind("ours/", 0) == 0 ? ours : key.rfind("gif/", 0) == 0 ? gif : peer;
    side.photos += t.photos;
    side.inBand += t.inBand;
    side.trials += t.trials;
    side.seconds += t.seconds;
  }
  auto rate = [](const Tally& t) { return static_cast<double>(t.inBand) / t.photos; };
  if (gif.photos > 0) {
    std::printf("\nGIF targets: hit rate %.2f (%d of %d)\n", rate(gif), gif.inBand, gif.photos);
  }
  if (ours.photos == 0 || peer.photos == 0) return;
  std::printf("\nours / jpegoptim over all targets: hit rate %.2f / %.2f, trials %.2f, time %.2f\n",
              rate(ours), rate(peer),
              (static_cast<double>(ours.trials) / ours.photos) /
                  (static_cast<double>(peer.trials) / peer.photos),
              (ours.seconds / ours.photos) / (peer.seconds / peer.photos));
}

}  // namespace
}  // namespace core::engine

int main(int argc, char** argv) {
  core::util::BinDir = CORE_SOURCE_DIR "/tools/bin";
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  core::engine::PrintSummary();
  return 0;
}
