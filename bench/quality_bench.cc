// Times the perceptual score and the difference map on one core, each pair measured in a
// child process of its own so that its peak resident memory is the pair's alone:
//   build/default/bin/quality_bench
// Prints per pair: the decode of both images to linear light (the floor), the score and the
// map in ms and ms per megapixel, and the peak resident set.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "imaging/image_decode.h"
#include "imaging/resize.h"
#include "quality/compare.h"
#include "quality/difference_map.h"
#include "quality/linear_colour.h"
#include "testing/image_fixture.h"
#include "testing/temp_dir.h"
#include "util/file.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace core;

// Wall and CPU (user + system) time of this process, in ms.
struct Times {
  double wall = 0;
  double cpu = 0;
};

Times Now() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(),
          ms(usage.ru_utime) + ms(usage.ru_stime)};
}

Times Since(const Times& start) {
  const Times now = Now();
  return {now.wall - start.wall, now.cpu - start.cpu};
}

// The 4000x3000 pair: a corpus photo resampled to 12 megapixels, stored at quality 95 as the
// original and at quality 60 as the result.
void MakeLargePair(const std::string& photo, const std::string& original,
                   const std::string& result) {
  auto image = imaging::openImage(photo);
  if (image.err) throw std::runtime_error(image.err.Text());
  auto big = imaging::Resample(image.value, 4000, 3000);
  if (big.err) throw std::runtime_error(big.err.Text());
  for (auto [path, quality] : {std::pair{original, 95}, std::pair{result, 60}}) {
    const auto bytes =
        testing::EncodeJpeg(big.value.pixels, 4000, 3000, TJPF_RGB, TJSAMP_420, quality);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

void Measure(const std::string& name, const std::string& original, const std::string& result) {
  auto start = Now();
  auto pair = quality::PreparePair(original, result);
  if (pair.err) throw std::runtime_error(pair.err.Text());
  auto a = quality::ToLinear(pair.value.original, std::nullopt);
  auto b = quality::ToLinear(pair.value.result, std::nullopt);
  const Times decode = Since(start);
  const double mp = static_cast<double>(a.value.PixelCount()) / 1e6;
  a = {};
  b = {};

  start = Now();
  auto score = quality::ComparePrepared(pair.value);
  const Times scoring = Since(start);
  if (score.err) throw std::runtime_error(score.err.Text());

  start = Now();
  auto map = quality::DifferenceMapOf(pair.value);
  const Times mapping = Since(start);
  if (map.err) throw std::runtime_error(map.err.Text());

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto line = [&](const char* what, const Times& t) {
    fmt::print("  {:<24} cpu {:6.0f} ms ({:4.0f} ms/MP)   wall {:6.0f} ms\n", what, t.cpu,
               t.cpu / mp, t.wall);
  };
  fmt::print("{}: {:.1f} MP, score {:.4f}\n", name, mp, score.value.score);
  line("decode both (floor)", decode);
  line("score", scoring);
  line("score and map", mapping);
  // The map's own cost: its second pass, whose blur is a convolution, over every scale.
  line("map beyond the score", {mapping.wall - scoring.wall, mapping.cpu - scoring.cpu});
  fmt::print("  score / decode          {:.1f}x (cpu)\n", scoring.cpu / decode.cpu);
  fmt::print("  peak resident           {:.0f} MB ({:.1f} B/pixel)\n", usage.ru_maxrss / 1024.0,
             usage.ru_maxrss * 1024.0 / (mp * 1e6));
  std::fflush(stdout);
}

// Runs `work` in a child process, so that its peak memory is its own.
template <typename F>
int InChild(F work) {
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      work();
    } catch (const std::exception& e) {
      fmt::print(stderr, "{}\n", e.what());
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main() {
  const std::string metrics = CORE_METRICS_DIR;
  const std::string photo = std::string(CORE_CORPUS_DIR) + "/jpeg/large-nokia-4608x1976.jpg";
  testing::TempDir dir;
  const std::string original = dir.Path("large-4000x3000.q95.jpg");
  const std::string result = dir.Path("large-4000x3000.q60.jpg");
  int failed = InChild([&] { MakeLargePair(photo, original, result); });
  failed |= InChild([&] {
    Measure("large-jolla-3264x2448-xmp.jpg vs .q67.jpg",
            metrics + "/pairs/large-jolla-3264x2448-xmp.jpg",
            metrics + "/pairs/large-jolla-3264x2448-xmp.q67.jpg");
  });
  failed |= InChild([&] {
    Measure("large-nokia-4608x1976.jpg resampled to 4000x3000, q95 vs q60", original, result);
  });
  return failed;
}
