// Each compressor against the same tool command lines run directly, on corpus files, with the
// real tool folder. Every iteration runs both, one after the other, so drift of the machine
// hits both alike; the counter "ratio" is our time over the direct time for the whole run
// (1.00 means our layer adds nothing measurable). The direct side spawns the same executables
// with the same arguments and working folder and, where the tool writes to standard output,
// writes that output to the file as a shell redirection would.
//
//   build/<dir>/bin/tools_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "format/png_chunks.h"
#include "imaging/compress_gif.h"
#include "imaging/compress_jpeg.h"
#include "imaging/compress_png.h"
#include "imaging/compress_webp.h"
#include "platform/process.h"
#include "util/file.h"
#include "util/log.h"

namespace core::imaging {
namespace {

namespace fs = std::filesystem;

const std::string kBin = CORE_SOURCE_DIR "/tools/bin";

std::string Corpus(const std::string& name) { return CORE_CORPUS_DIR "/" + name; }

std::string OutPath(const std::string& ext) {
  static const std::string dir = [] {
    std::string d = (fs::temp_directory_path() / "tools_bench").string();
    fs::create_directories(d);
    return d;
  }();
  return dir + "/out." + ext;
}

bool RunTool(const std::string& name, const std::vector<std::string>& args,
             std::string* out = nullptr) {
  platform::ProcessResult r = platform::RunProcess(kBin + "/" + name, args, kBin);
  if (out != nullptr) *out = std::move(r.out);
  return r.startErrno == 0 && r.exited && r.exitStatus == 0;
}

// Runs `ours` and `direct` alternately; times ours as the benchmark's time.
void Compare(benchmark::State& state, const std::function<bool()>& ours,
             const std::function<bool()>& direct) {
  using Clock = std::chrono::steady_clock;
  double oursTotal = 0, directTotal = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const bool directOk = direct();
    auto t1 = Clock::now();
    const bool oursOk = ours();
    auto t2 = Clock::now();
    if (!directOk || !oursOk) {
      state.SkipWithError("a run failed (is tools/bin made? scripts/setup.sh makes it)");
      return;
    }
    const double d = std::chrono::duration<double>(t1 - t0).count();
    const double o = std::chrono::duration<double>(t2 - t1).count();
    directTotal += d;
    oursTotal += o;
    state.SetIterationTime(o);
  }
  state.counters["direct_ms"] = benchmark::Counter(directTotal * 1e3 / state.iterations());
  state.counters["ours_ms"] = benchmark::Counter(oursTotal * 1e3 / state.iterations());
  state.counters["ratio"] = benchmark::Counter(oursTotal / directTotal);
}

// The runner over the tool folder.
const ToolRunner& Tools() {
  static const ToolRunner tools(kBin);
  return tools;
}

void BM_Cjpeg(benchmark::State& state, const std::string& file) {
  const std::string in = Corpus(file), out = OutPath("jpg");
  Compare(
      state, [&] { return Cjpeg(Tools(), in, out).err.ok(); },
      [&] {
        std::string jpeg;
        const bool ok = RunTool("cjpeg-mod",
                                {"-optimize", "-quant-baseline", "-quality", "67", "-sample", "1x1",
                                 "-quant-table", "3", in},
                                &jpeg);
        return ok && util::WriteWholeFile(
                         out, std::span(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()))
                         .ok();
      });
}

void BM_CompressPng(benchmark::State& state, const std::string& file) {
  const std::string in = Corpus(file), out = OutPath("png");
  const bool profile = format::PNGExistColorProfile(util::ReadWholeFile(in).value);
  Compare(
      state, [&] { return CompressPng(Tools(), in, out).err.ok(); },
      [&] {
        return RunTool("pngquant-mod",
                       {in, "--output=" + out, "--quality=10-98", "-f", "--strip"}) &&
               RunTool(profile ? "advdef" : "advpng", {"-z", "-3", out});
      });
}

void BM_Gifsicle(benchmark::State& state, const std::string& file) {
  const std::string in = Corpus(file), out = OutPath("gif");
  Compare(
      state, [&] { return Gifsicle(Tools(), in, out).err.ok(); },
      [&] {
        return RunTool("gifsicle", {"-O5", "--lossy=30", "-o", out, in});
      });
}

void BM_CompressWebp(benchmark::State& state, const std::string& file, bool gif) {
  const std::string in = Corpus(file), out = OutPath("webp");
  Compare(
      state, [&] { return CompressWebp(Tools(), in, out, false).err.ok(); },
      [&] {
        return gif ? RunTool("gif2webp", {"-lossy", "-o", out, "--", in})
                   : RunTool("cwebp", {"-o", out, "--", in});
      });
}

// Small files show a fixed cost of the layer best; larger ones show costs that grow with size
// (the JPEG segment pass, the output write).
BENCHMARK_CAPTURE(BM_Cjpeg, small, std::string("jpeg/progressive-small.jpg"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);
BENCHMARK_CAPTURE(BM_Cjpeg, camera_exif_xmp, std::string("jpeg/camera-nikon-p6000-gps-xmp.jpg"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_Cjpeg, photo, std::string("jpeg/orientation-6.jpg"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK_CAPTURE(BM_CompressPng, small_rgba, std::string("png/basn6a08-rgba8.png"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
BENCHMARK_CAPTURE(BM_CompressPng, srgb_palette, std::string("png/srgb-palette-indexed.png"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Gifsicle, dithered_photo, std::string("gif/static-photo-dithered.gif"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);
BENCHMARK_CAPTURE(BM_Gifsicle, animated, std::string("gif/animated-loop.gif"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);
BENCHMARK_CAPTURE(BM_CompressWebp, jpeg, std::string("jpeg/orientation-6.jpg"), false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_CompressWebp, gif, std::string("gif/static-photo-dithered.gif"), true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace
}  // namespace core::imaging

int main(int argc, char** argv) {
  // A run that succeeds with text on standard error (the WebP encoders report their sizes there)
  // logs an error line; it is still formatted, only not printed over the table.
  core::util::SetOutputSinkForTesting([](std::string_view) {});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
