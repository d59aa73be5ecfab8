// What the tools need on the largest images: each tool of the pipeline, with its command line,
// on photo-like JPEG, PNG and GIF images of growing size, measured for wall-clock time, CPU
// time and peak address space (VmPeak, sampled every 5 ms while it runs). Prints each run and
// then the limits that cover the largest allowed image (2^28 pixels) with margin, by a straight
// line through the measured sizes: the defaults of imaging/tool_limits.h come from here.
//
//   build/<dir>/bin/tool_limits_bench [megapixels...]     (default: 1 4 16)
#include <fcntl.h>
#include <fmt/format.h>
#include <gif_lib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "imaging/image_decode.h"
#include "imaging/png_encode.h"

namespace {

namespace fs = std::filesystem;
using core::imaging::Image;

const std::string kBin = CORE_SOURCE_DIR "/tools/bin";
constexpr double kLargestMegapixels = 268.435456;

struct Run {
  double wallS = 0;
  double cpuS = 0;
  double peakVmMiB = 0;
  bool ok = false;
};

double VmPeakMiB(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string key;
  double kib = 0;
  while (status >> key) {
    if (key == "VmPeak:") {
      status >> kib;
      return kib / 1024;
    }
  }
  return 0;
}

Run Measure(const std::vector<std::string>& argv, const std::string& stdoutFile) {
  Run run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(stdoutFile.empty() ? "/dev/null" : stdoutFile.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  for (;;) {
    run.peakVmMiB = std::max(run.peakVmMiB, VmPeakMiB(pid));
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 99);
  return run;
}

// A photo-like RGB image: smooth gradients with noise, which no encoder finds trivial.
std::vector<uint8_t> Pixels(int w, int h) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  std::mt19937 noise(7);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      const int n = static_cast<int>(noise() % 24);
      p[0] = static_cast<uint8_t>((x * 255 / w + n) & 0xFF);
      p[1] = static_cast<uint8_t>((y * 255 / h + n) & 0xFF);
      p[2] = static_cast<uint8_t>(((x + y) * 127 / (w + h) + n) & 0xFF);
    }
  }
  return rgb;
}

void WriteJpeg(const std::vector<uint8_t>& rgb, int w, int h, const std::string& path) {
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &buf, &size, TJSAMP_420, 90, 0);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(buf), size);
  tjFree(buf);
  tjDestroy(tj);
}

void WritePng(const std::vector<uint8_t>& rgb, int w, int h, const std::string& path) {
  Image image;
  image.width = w;
  image.height = h;
  image.format = core::imaging::PixelFormat::kRgb8;
  image.pixels = rgb;
  auto bytes = core::imaging::PNGImageToBytes(image);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.value.data()),
             static_cast<std::streamsize>(bytes.value.size()));
}

void WriteGif(const std::vector<uint8_t>& rgb, int w, int h, const std::string& path) {
  int err = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) {
    colours[i] = {static_cast<GifByteType>((i >> 5) * 36),
                  static_cast<GifByteType>(((i >> 2) & 7) * 36),
                  static_cast<GifByteType>((i & 3) * 85)};
  }
  ColorMapObject* map = GifMakeMapObject(256, colours);
  EGifPutScreenDesc(gif, w, h, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> row(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      row[x] = static_cast<GifPixelType>((p[0] >> 5) << 5 | (p[1] >> 5) << 2 | p[2] >> 6);
    }
    EGifPutLine(gif, row.data(), w);
  }
  GifFreeMapObject(map);
  EGifCloseFile(gif, &err);
}

struct Line {  // y = base + perMegapixel * x, fitted by least squares
  double base = 0, perMegapixel = 0;
  double At(double mp) const { return base + perMegapixel * mp; }
};

Line Fit(const std::vector<std::pair<double, double>>& points) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (auto [x, y] : points) {
    n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  const double d = n * sxx - sx * sx;
  if (n < 2 || d == 0) return {points.empty() ? 0 : points[0].second, 0};
  const double slope = (n * sxy - sx * sy) / d;
  return {std::max(0.0, (sy - slope * sx) / n), std::max(0.0, slope)};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atof(argv[i]));
  if (sizes.empty()) sizes = {1, 4, 16};
  const std::string dir = (fs::temp_directory_path() / "tool_limits_bench").string();
  fs::create_directories(dir);

  std::map<std::string, std::vector<std::pair<double, Run>>> runs;
  for (double mp : sizes) {
    const int side = static_cast<int>(std::sqrt(mp * 1e6));
    const double actual = static_cast<double>(side) * side / 1e6;
    const std::vector<uint8_t> rgb = Pixels(side, side);
    const std::string jpg = dir + "/in.jpg", png = dir + "/in.png", gif = dir + "/in.gif";
    WriteJpeg(rgb, side, side, jpg);
    WritePng(rgb, side, side, png);
    WriteGif(rgb, side, side, gif);
    const std::string out = dir + "/out";
    struct Tool {
      std::string name;
      std::vector<std::string> argv;
      std::string stdoutFile{};
    };
    const std::vector<Tool> tools = {
        {"cjpeg-mod",
         {kBin + "/cjpeg-mod", "-optimize", "-quant-baseline", "-quality", "67", "-sample", "1x1",
          "-quant-table", "3", jpg},
         out},
        {"pngquant-mod",
         {kBin + "/pngquant-mod", png, "--output=" + out, "--quality=10-98", "-f", "--strip"}},
        {"advpng", {kBin + "/advpng", "-z", "-3", out}},
        {"gifsicle", {kBin + "/gifsicle", "-O5", "--lossy=30", "-o", out, gif}},
        {"cwebp jpeg", {kBin + "/cwebp", "-o", out, "--", jpg}},
        {"cwebp png lossless", {kBin + "/cwebp", "-lossless", "-o", out, "--", png}},
        {"gif2webp", {kBin + "/gif2webp", "-lossy", "-o", out, "--", gif}},
    };
    for (const Tool& t : tools) {
      // advpng rewrites its input in place: it gets a copy of the PNG.
      if (t.name == "advpng") fs::copy_file(png, out, fs::copy_options::overwrite_existing);
      const Run r = Measure(t.argv, t.stdoutFile);
      fmt::print("{:>6.1f} MP  {:<20} wall {:8.2f} s  cpu {:8.2f} s  peak VM {:9.1f} MiB{}\n",
                 actual, t.name, r.wallS, r.cpuS, r.peakVmMiB, r.ok ? "" : "  (failed)");
      std::fflush(stdout);
      runs[t.name].emplace_back(actual, r);
    }
  }

  // The limits cover the worst tool at the largest allowed image: 1.5x its address space, 2x
  // its CPU time. The tools are single-threaded, so on an idle machine their wall time is their
  // CPU time; a busy machine stretches wall time many times over (what this benchmark measures
  // as wall time there is mostly its neighbours), so the wall clock per megapixel is 3.5x the
  // worst CPU time per megapixel, over a base of at least 30 s.
  double wallBase = 0, cpuPerMp = 0, cpuAtLargest = 0, vmAtLargest = 0;
  for (const auto& [name, points] : runs) {
    std::vector<std::pair<double, double>> wall, cpu, vm;
    for (const auto& [mp, r] : points) {
      wall.emplace_back(mp, r.wallS);
      cpu.emplace_back(mp, r.cpuS);
      vm.emplace_back(mp, r.peakVmMiB);
    }
    const Line w = Fit(wall), c = Fit(cpu), v = Fit(vm);
    fmt::print(
        "{:<20} wall {:.3f} s + {:.4f} s/MP   cpu {:.3f} s + {:.4f} s/MP (at 2^28 px {:.0f} s)   "
        "VM {:.1f} MiB + {:.2f} MiB/MP (at 2^28 px {:.0f} MiB)\n",
        name, w.base, w.perMegapixel, c.base, c.perMegapixel, c.At(kLargestMegapixels), v.base,
        v.perMegapixel, v.At(kLargestMegapixels));
    wallBase = std::max(wallBase, w.base);
    cpuPerMp = std::max(cpuPerMp, c.perMegapixel);
    cpuAtLargest = std::max(cpuAtLargest, c.At(kLargestMegapixels));
    vmAtLargest = std::max(vmAtLargest, v.At(kLargestMegapixels));
  }
  fmt::print(
      "suggested: -toolMemoryMiB {:.0f} -toolCpuSeconds {:.0f} -toolTimeMs {:.0f} "
      "-toolTimePerMegapixelMs {:.0f}\n",
      std::ceil(vmAtLargest * 1.5), std::ceil(cpuAtLargest * 2),
      std::max(30000.0, std::ceil(wallBase * 2 * 1000)), std::ceil(cpuPerMp * 3.5 * 1000));
  fs::remove_all(dir);
  return 0;
}
