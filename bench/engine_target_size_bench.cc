// The JPEG target-size search against `jpegoptim --size` (Debian) on the same photos and the
// same targets: 30, 50 and 70 percent of each photo's normal compressed size (the encoder at
// quality 67). For each side: how many results land within [0.90, 1.00] of the size asked
// for, the trials per photo, and the time per photo; at the end the ratios ours/jpegoptim from
// this one run. jpegoptim takes its target in whole kilobytes (1024 bytes), so its request is
// the target rounded down to a kilobyte and its band is measured against that. Then the GIF
// targets alone: the hit rate of the corpus GIFs at the same percentages.
//
// A scale search result is made by the scale chain (the resize that carries only the EXIF block
// over, then the encoder; for GIF the optimiser with a resize), so a file whose other metadata
// (ICC profile, Photoshop block) or whose EXIF block is most of its normal size has targets that
// no scale reaches. Each case is therefore also judged against what the chain can make: it is
// reachable when the chain's result at 99% scale is at least the band's lower edge and its
// result at 1% scale (at least one pixel a side) at most the request. The hit rate is given over
// all cases and over the reachable ones. Time is wall time and CPU time (the process and its
// tools), per case. One line per case goes to standard error.
//
//   build/<dir>/bin/engine_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/pipeline.h"
#include "engine/target_size_search.h"
#include "imaging/compress_gif.h"
#include "imaging/compress_jpeg.h"
#include "imaging/image_decode.h"
#include "imaging/jpeg_resize.h"
#include "platform/process.h"
#include "testing/output_capture.h"

namespace core::engine {
namespace {

namespace fs = std::filesystem;

const util::TempRecords kNoRecords;
PathRegistry benchPaths;  // the files the runs of this program work on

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
  int over = 0;  // results above the request
  int reachable = 0;
  int reachableInBand = 0;
  int reachableOver = 0;
  int trials = 0;
  double seconds = 0;
  double cpuSeconds = 0;
  double ratioSum = 0;  // size / request of every result that was written
  int written = 0;

  void Add(const Tally& t) {
    photos += t.photos;
    inBand += t.inBand;
    over += t.over;
    reachable += t.reachable;
    reachableInBand += t.reachableInBand;
    reachableOver += t.reachableOver;
    trials += t.trials;
    seconds += t.seconds;
    cpuSeconds += t.cpuSeconds;
  }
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
  std::string dst = WorkDir() + "/" + photo;
  fs::copy_file(std::string(CORE_CORPUS_DIR) + "/jpeg/" + photo, dst,
                fs::copy_options::overwrite_existing);
  return dst;
}

const imaging::ToolRunner& Tools() {
  static const imaging::ToolRunner tools(CORE_SOURCE_DIR "/tools/bin");
  return tools;
}

// Each photo's normal compressed size, measured once.
int64_t NormalSize(const std::string& photo) {
  static std::map<std::string, int64_t> sizes;
  auto it = sizes.find(photo);
  if (it != sizes.end()) return it->second;
  testing::OutputCapture quiet;
  const std::string in = Copy(photo);
  const std::string out = in + ".normal.jpg";
  if (util::Error err = doCompress(Tools(), kNoRecords, benchPaths, format::ImageFormat::kJpg,
                                   TargetFormat::kKeep, in, out, nullptr)
                            .err) {
    std::fprintf(stderr, "%s: %s\n", photo.c_str(), err.Text().c_str());
    std::abort();
  }
  return sizes[photo] = static_cast<int64_t>(fs::file_size(out));
}

// The sizes the scale chain makes at 99% and at 1% of each side: the range a scale search can
// land in.
struct ChainRange {
  int64_t top = 0;
  int64_t bottom = 0;
};

using ChainFunc = std::function<int64_t(int width, int height)>;

ChainRange MeasureChain(const std::string& path, const ChainFunc& chain) {
  testing::OutputCapture quiet;
  const imaging::Dimensions dims = imaging::GetDimensions(path);
  if (dims.err) return {};
  auto at = [&](double scale) {
    return chain(std::max(1, static_cast<int>(dims.width * scale)),
                 std::max(1, static_cast<int>(dims.height * scale)));
  };
  return {at(0.99), at(0.01)};
}

// Measured once per photo.
const ChainRange& JpegChain(const std::string& photo) {
  static std::map<std::string, ChainRange> ranges;
  auto it = ranges.find(photo);
  if (it != ranges.end()) return it->second;
  const std::string in = Copy(photo);
  return ranges[photo] = MeasureChain(in, [&](int width, int height) -> int64_t {
           const std::string resized = in + ".chain.jpg";
           if (imaging::jpgResizePreserveExif(in, resized, width, height).err) return 0;
           auto r = imaging::DoCjpeg(Tools(), resized, 67);
           fs::remove(resized);
           return r.err ? 0 : static_cast<int64_t>(r.value.size());
         });
}

// Measured once per file.
const ChainRange& GifChain(const std::string& path) {
  static std::map<std::string, ChainRange> ranges;
  auto it = ranges.find(path);
  if (it != ranges.end()) return it->second;
  return ranges[path] = MeasureChain(path, [&](int width, int height) -> int64_t {
           imaging::GifOption option{"", width, height};
           auto r = imaging::DoGifsicle(Tools(), path, &option);
           return r.err ? 0 : static_cast<int64_t>(r.value.size());
         });
}

bool Reachable(const ChainRange& chain, int64_t request) {
  return chain.top > 0 && static_cast<double>(chain.top) >= 0.90 * static_cast<double>(request) &&
         chain.bottom <= request;
}

bool InBand(int64_t size, int64_t request) {
  const double r = static_cast<double>(size) / static_cast<double>(request);
  return r >= 0.90 && r <= 1.00;
}

// CPU seconds of this process and of the tools it has waited for.
double CpuSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// Wall and CPU time from construction.
struct Stopwatch {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double cpuStart = CpuSeconds();
  double Wall() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double Cpu() const { return CpuSeconds() - cpuStart; }
};

struct Case {
  std::string key;   // side/percent
  std::string file;  // the photo
  int64_t request = 0;
  int64_t size = 0;  // 0: no result
  bool reachable = false;
  int trials = 0;
  double seconds = 0;
  double cpuSeconds = 0;
  std::string error;
  std::vector<std::string> search;  // the search's own lines
};

// Adds a case to its tally, with one line on standard error so that a miss can be traced (and,
// with ENGINE_BENCH_TRACE set, the search's own lines of each case).
void Count(const Case& c) {
  const double ratio = static_cast<double>(c.size) / static_cast<double>(c.request);
  const bool hit = c.size > 0 && InBand(c.size, c.request);
  const bool over = c.size > c.request;
  std::fprintf(stderr, "%-14s %-40s %6.3f of request %-7s %-11s %2d trials %6.3fs %s\n",
               c.key.c_str(), c.file.c_str(), ratio, hit ? "in band" : "MISS",
               c.reachable ? "reachable" : "unreachable", c.trials, c.seconds, c.error.c_str());
  if (std::getenv("ENGINE_BENCH_TRACE") != nullptr) {
    for (const std::string& line : c.search) std::fprintf(stderr, "    %s\n", line.c_str());
  }
  Tally& t = Results()[c.key];
  if (c.size > 0) {
    t.ratioSum += ratio;
    ++t.written;
  }
  ++t.photos;
  t.inBand += hit ? 1 : 0;
  t.over += over ? 1 : 0;
  if (c.reachable) {
    ++t.reachable;
    t.reachableInBand += hit ? 1 : 0;
    t.reachableOver += over ? 1 : 0;
  }
  t.trials += c.trials;
  t.seconds += c.seconds;
  t.cpuSeconds += c.cpuSeconds;
}

void BM_OurSearch(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (const char* photo : kPhotos) {
      Case c;
      c.key = "ours/" + std::to_string(percent);
      c.file = photo;
      c.request = NormalSize(photo) * percent / 100;
      c.reachable = Reachable(JpegChain(photo), c.request);
      const std::string in = Copy(photo);
      const std::string out = in + ".ours.jpg";
      CompressOptions options;
      options.targetSize = static_cast<uint64_t>(c.request);
      testing::OutputCapture capture;
      Stopwatch watch;
      util::Error err = doCompress(Tools(), kNoRecords, benchPaths, format::ImageFormat::kJpg,
                                   TargetFormat::kKeep, in, out, &options)
                            .err;
      c.seconds = watch.Wall();
      c.cpuSeconds = watch.Cpu();
      // One line per trial: the search starts from the normal result.
      c.trials = static_cast<int>(capture.LinesStartingWith("n: ").size());
      c.size = err ? 0 : static_cast<int64_t>(fs::file_size(out));
      c.error = err.Text();
      c.search = capture.Lines();
      Count(c);
      fs::remove(out);
    }
  }
}

void BM_Jpegoptim(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (const char* photo : kPhotos) {
      Case c;
      c.key = "jpegoptim/" + std::to_string(percent);
      c.file = photo;
      const int64_t kb = std::max<int64_t>(1, NormalSize(photo) * percent / 100 / 1024);
      c.request = kb * 1024;
      c.reachable = Reachable(JpegChain(photo), NormalSize(photo) * percent / 100);
      const std::string in = Copy(photo);
      Stopwatch watch;
      platform::ProcessResult r = platform::RunProcess(
          "jpegoptim", {"-v", "--size=" + std::to_string(kb), "--stdout", in}, "");
      c.seconds = watch.Wall();
      c.cpuSeconds = watch.Cpu();
      // Verbose mode names every quality it tries: "(try 50)(try 25)...".
      for (size_t at = 0; (at = r.err.find("(try ", at)) != std::string::npos; ++at) ++c.trials;
      const bool ok = r.startErrno == 0 && r.exited && r.exitStatus == 0;
      c.size = ok ? static_cast<int64_t>(r.out.size()) : 0;
      if (!ok) c.error = "jpegoptim failed";
      Count(c);
    }
  }
}

// GIF targets: each corpus GIF at the same percentages of its normal size, through the same
// pipeline call. No peer: the figure is the hit rate in [0.90, 1.00].
void BM_GifSearch(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (const auto& entry : fs::directory_iterator(std::string(CORE_CORPUS_DIR) + "/gif")) {
      Case c;
      c.key = "gif/" + std::to_string(percent);
      c.file = entry.path().filename().string();
      const std::string in = WorkDir() + "/" + c.file;
      fs::copy_file(entry.path(), in, fs::copy_options::overwrite_existing);
      const std::string out = in + ".out.gif";
      {
        testing::OutputCapture quiet;
        if (doCompress(Tools(), kNoRecords, benchPaths, format::ImageFormat::kGif,
                       TargetFormat::kKeep, in, out, nullptr)
                .err)
          continue;
      }
      c.request = static_cast<int64_t>(fs::file_size(out)) * percent / 100;
      fs::remove(out);
      c.reachable = Reachable(GifChain(in), c.request);
      CompressOptions options;
      options.targetSize = static_cast<uint64_t>(c.request);
      testing::OutputCapture capture;
      Stopwatch watch;
      util::Error err = doCompress(Tools(), kNoRecords, benchPaths, format::ImageFormat::kGif,
                                   TargetFormat::kKeep, in, out, &options)
                            .err;
      c.seconds = watch.Wall();
      c.cpuSeconds = watch.Cpu();
      c.size = err ? 0 : static_cast<int64_t>(fs::file_size(out));
      c.trials = static_cast<int>(capture.LinesStartingWith("n: ").size());
      c.error = err.Text();
      c.search = capture.Lines();
      Count(c);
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

void PrintHits(const char* side, const Tally& t) {
  auto rate = [](int hits, int of) { return of > 0 ? static_cast<double>(hits) / of : 0.0; };
  std::printf(
      "%-10s hit rate %.2f (%d of %d, %d over the request); where the chain reaches the "
      "band %.2f (%d of %d, %d over)\n",
      side, rate(t.inBand, t.photos), t.inBand, t.photos, t.over,
      rate(t.reachableInBand, t.reachable), t.reachableInBand, t.reachable, t.reachableOver);
}

void PrintSummary() {
  std::printf("\n%-14s %6s %8s %6s %10s %12s %8s %8s %13s\n", "side/target", "cases", "in band",
              "over", "reachable", "trials/case", "s/case", "cpu s", "size/request");
  for (auto& [key, t] : Results()) {
    std::printf("%-14s %6d %8d %6d %10d %12.2f %8.3f %8.3f %13.3f\n", key.c_str(), t.photos,
                t.inBand, t.over, t.reachable, static_cast<double>(t.trials) / t.photos,
                t.seconds / t.photos, t.cpuSeconds / t.photos,
                t.written ? t.ratioSum / t.written : 0.0);
  }
  Tally ours, peer, gif;
  for (auto& [key, t] : Results()) {
    Tally& side = key.rfind("ours/", 0) == 0 ? ours : key.rfind("gif/", 0) == 0 ? gif : peer;
    side.Add(t);
  }
  std::printf("\n");
  if (ours.photos > 0) PrintHits("ours", ours);
  if (peer.photos > 0) PrintHits("jpegoptim", peer);
  if (gif.photos > 0) PrintHits("gif", gif);
  if (ours.photos == 0 || peer.photos == 0) return;
  auto perCase = [](double total, const Tally& t) { return total / t.photos; };
  std::printf("ours / jpegoptim per case: trials %.2f, wall time %.2f, CPU time %.2f\n",
              perCase(ours.trials, ours) / perCase(peer.trials, peer),
              perCase(ours.seconds, ours) / perCase(peer.seconds, peer),
              perCase(ours.cpuSeconds, ours) / perCase(peer.cpuSeconds, peer));
}

}  // namespace
}  // namespace core::engine

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  core::engine::PrintSummary();
  return 0;
}
