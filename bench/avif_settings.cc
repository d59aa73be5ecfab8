// The AVIF settings benchmark: over the test photos and screenshots, the product's AVIF
// converter at candidate settings against its lossy WebP result and its result in the
// source's own format (cjpeg-mod for a JPEG, the PNG chain for a PNG): bytes, encode time
// (CPU time of the tools and of any intermediate, all single-threaded) and a score of each
// result against its source, both as a viewer shows them. It then names the one setting that
// meets the goals over the photos (docs/AVIF.md), and prints the table in Markdown.
//
//   avif_settings [--cq 26,30,34] [--speed 6,8] [--only NAME]...
//
// The score is SSIMULACRA 2.1 when the perceptual metric's library is built in; otherwise a
// stand-in: PSNR in dB over the pixels as shown (RGB, alpha blended over mid grey), with the
// mean SSIM of the luma beside it. Results are decoded by Debian's dwebp and avifdec.
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "engine/carry_metadata.h"
#include "format/detect_format.h"
#include "imaging/compress_avif.h"
#include "imaging/compress_jpeg.h"
#include "imaging/compress_png.h"
#include "imaging/image_decode.h"
#include "imaging/orientation.h"
#include "imaging/png_encode.h"
#include "imaging/webp_upright.h"
#include "quality/compare.h"
#include "util/file.h"
#include "util/log.h"
#include "util/temp_record.h"

namespace {

namespace fs = std::filesystem;
using namespace core;
using imaging::Image;

struct Sample {
  std::string file;  // under the corpus folder
  bool photo;        // held to the goals; screenshots are reported only
};

// The photos (the camera and phone JPEGs, the turned and the CMYK and grey ones, the two PNG
// photos) and the screenshots of the test corpus.
const std::vector<Sample> kSamples = {
    {"jpeg/camera-canon40d-exifthumb-icc.jpg", true},
    {"jpeg/camera-nikon-d70-exifthumb.jpg", true},
    {"jpeg/camera-nikon-p6000-gps-xmp.jpg", true},
    {"jpeg/camera-samsung-big-makernote.jpg", true},
    {"jpeg/cmyk-swop-icc-thumb.jpg", true},
    {"jpeg/gray-icc-gamma22.jpg", true},
    {"jpeg/large-iphone6-3264x2448-exifthumb.jpg", true},
    {"jpeg/large-jolla-3264x2448-xmp.jpg", true},
    {"jpeg/large-nokia-4608x1976.jpg", true},
    {"jpeg/orientation-3.jpg", true},
    {"jpeg/orientation-6.jpg", true},
    {"jpeg/progressive-app13.jpg", true},
    {"jpeg/progressive-icc-big-512k.jpg", true},
    {"jpeg/xmp-icc-bluesquare.jpg", true},
    {"png/photo-no-ancillary.png", true},
    {"png/srgb-rgba-photo.png", true},
    {"png/screenshot-ui-rgb.png", false},
    {"png/srgb-palette-indexed.png", false},
};

// The goals for the one chosen setting, over the photos.
constexpr double kMaxMedianBytesRatio = 0.8;
constexpr double kMinMedianScoreGain = 0;
constexpr double kMaxScoreLoss = 2;  // points of the score below the WebP result
constexpr const char* kScoreName = "SSIMULACRA 2.1";
constexpr double kMaxTimeRatio = 2;

// CPU seconds of this process and of its waited-for children so far.
double CpuSeconds() {
  auto seconds = [](const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return seconds(self) + seconds(children);
}

struct Result {
  int64_t bytes = 0;
  double cpu = 0;     // seconds
  double score = 0;   // kScoreName
  std::string error;  // the encode or the decode failed
};

// The image in the file at `path` (JPEG, PNG) as a viewer shows it.
util::Result<Image> ShownFile(const std::string& path) {
  auto detected = format::DetectFileFormat(path);
  if (detected.err) return {{}, detected.err};
  if (imaging::NeedsUprightPixels(detected.value, path)) {
    return imaging::UprightPixels(detected.value, path);
  }
  return imaging::openImage(path);
}

const imaging::ToolRunner kSystemTools("/usr/bin");

// A WebP result as shown: dwebp's pixels (the converter made them upright).
util::Result<Image> ShownWebp(const std::string& webp, const std::string& png) {
  auto r = kSystemTools.Execute("dwebp", {webp, "-o", png});
  if (!r.exitedZero) return {{}, r.err};
  return imaging::openImage(png);
}

// An AVIF result as shown: avifdec's pixels, turned and mirrored as `avifdec --info` says the
// file asks (avifdec does not apply it), through the EXIF orientation with the same effect.
util::Result<Image> ShownAvif(const std::string& avif, const std::string& png) {
  auto info = kSystemTools.Execute("avifdec", {"--info", avif});
  if (!info.exitedZero) return {{}, info.err};
  const std::string text(info.output.begin(), info.output.end());
  std::smatch m;
  int rotation = 0, mirror = -1;
  if (std::regex_search(text, m, std::regex(R"(irot \(Rotation\)\s*: (\d))")))
    rotation = std::stoi(m[1]);
  if (std::regex_search(text, m, std::regex(R"(imir \(Mirror\)\s*: Mode (\d))")))
    mirror = std::stoi(m[1]);
  // (quarter turns anticlockwise, mirror) -> EXIF orientation, as the encoder maps them.
  const std::map<std::pair<int, int>, int> orientations = {{{0, -1}, 1}, {{0, 1}, 2}, {{2, -1}, 3},
                                                           {{0, 0}, 4},  {{1, 0}, 5}, {{3, -1}, 6},
                                                           {{3, 0}, 7},  {{1, -1}, 8}};
  auto decoded = kSystemTools.Execute("avifdec", {"-d", "8", avif, png});
  if (!decoded.exitedZero) return {{}, decoded.err};
  auto image = imaging::openImage(png);
  if (image.err) return image;
  const auto o = orientations.find({rotation, mirror});
  if (o == orientations.end()) return {{}, util::Error::New("unexpected irot/imir")};
  return {imaging::Orient(image.value, o->second), {}};
}

void Score(const Image& source, const std::string& sourcePng, const std::string& resultPng,
           const Image& result, Result& r) {
  if (source.width != result.width || source.height != result.height) {
    r.error = fmt::format("shown at {}x{}, the source at {}x{}", result.width, result.height,
                          source.width, source.height);
    return;
  }
  auto c = quality::CompareFiles(sourcePng, resultPng);
  if (c.err) {
    r.error = c.err.Text();
    return;
  }
  r.score = c.value.score;
}

struct Work {
  fs::path dir;
  const imaging::ToolRunner& tools;
  util::TempRecords records;
};

// Encodes with `encode` (which writes `out`), timed, then decodes with `shown` and scores.
template <typename Encode, typename Shown>
Result Measure(const Work& w, const Image& source, const std::string& sourcePng,
               const std::string& out, Encode encode, Shown shown) {
  Result r;
  fs::remove(out);
  const double before = CpuSeconds();
  util::Error err = encode();
  r.cpu = CpuSeconds() - before;
  if (err) {
    r.error = err.Text();
    return r;
  }
  r.bytes = static_cast<int64_t>(fs::file_size(out));
  const std::string png = (w.dir / "shown.png").string();
  auto image = shown(out, png);
  if (image.err) {
    r.error = image.err.Text();
    return r;
  }
  // The score reads files: the picture as shown (upright) is what it must read, whatever the
  // decoder left at `png`.
  auto bytes = imaging::PNGImageToBytes(image.value);
  if (util::Error err = bytes.err ? bytes.err : util::WriteWholeFile(png, bytes.value)) {
    r.error = err.Text();
    return r;
  }
  Score(source, sourcePng, png, image.value, r);
  return r;
}

struct Row {
  Sample sample;
  int64_t sourceBytes = 0;
  Result own;                // the source's own format
  Result webp;               // lossy WebP
  std::vector<Result> avif;  // one per setting
};

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Summary {
  double bytesRatio = NAN;  // median AVIF/WebP bytes
  double scoreGain = NAN;   // median AVIF score - WebP score
  double worstGain = NAN;   // the lowest of those
  double timeRatio = NAN;   // median AVIF time / median WebP time
  bool medianScore = false, worstScore = false, bytes = false, time = false;  // goals met
  int goals() const { return medianScore + worstScore + bytes + time; }
  // How a setting ranks, best first: every goal met; else the picture (both score goals) and
  // the time; else the median score and the time; else the most goals. Ties go to the smaller
  // files.
  std::tuple<bool, bool, bool, int> rank() const {
    return {goals() == 4, medianScore && worstScore && time, medianScore && time, goals()};
  }
};

Summary Summarise(const std::vector<Row>& rows, size_t setting, bool photos) {
  std::vector<double> bytes, gains, avifTimes, webpTimes;
  for (const Row& row : rows) {
    if (row.sample.photo != photos) continue;
    const Result& a = row.avif[setting];
    if (!a.error.empty() || !row.webp.error.empty()) continue;
    bytes.push_back(static_cast<double>(a.bytes) / static_cast<double>(row.webp.bytes));
    gains.push_back(a.score - row.webp.score);
    avifTimes.push_back(a.cpu);
    webpTimes.push_back(row.webp.cpu);
  }
  Summary s;
  if (bytes.empty()) return s;
  s.bytesRatio = Median(bytes);
  s.scoreGain = Median(gains);
  s.worstGain = *std::min_element(gains.begin(), gains.end());
  s.timeRatio = Median(avifTimes) / Median(webpTimes);
  s.bytes = s.bytesRatio <= kMaxMedianBytesRatio;
  s.medianScore = s.scoreGain >= kMinMedianScoreGain;
  s.worstScore = s.worstGain >= -kMaxScoreLoss;
  s.time = s.timeRatio <= kMaxTimeRatio;
  return s;
}

std::vector<int> IntList(const char* text) {
  std::vector<int> out;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    out.push_back(static_cast<int>(std::strtol(p, &end, 10)));
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p != '\0') break;
  }
  return out;
}

std::string Cell(const Result& r) {
  if (!r.error.empty()) return "failed";
  return fmt::format("{} B, {:.1f}, {:.2f} s", r.bytes, r.score, r.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  // The tools' and the engine's own lines go to standard error, with the progress; the
  // tables alone to standard output.
  util::SetOutputStream(stderr);
  std::vector<int> cqLevels = {26, 30, 34, 38};
  std::vector<int> speeds = {6, 8};
  std::vector<std::string> only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--cq")
      cqLevels = IntList(argv[i + 1]);
    else if (flag == "--speed")
      speeds = IntList(argv[i + 1]);
    else if (flag == "--only")
      only.emplace_back(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: avif_settings [--cq 26,30] [--speed 6,8] [--only NAME]...\n");
      return 2;
    }
  }
  std::vector<imaging::AvifSettings> settings;
  for (int speed : speeds) {
    for (int cq : cqLevels) settings.push_back({.cqLevel = cq, .speed = speed});
  }

  const imaging::ToolRunner tools(std::string(CORE_SOURCE_DIR) + "/tools/bin");
  const fs::path dir = fs::temp_directory_path() / fmt::format("avif-settings-{}", ::getpid());
  fs::create_directories(dir);
  const Work w{dir, tools, util::TempRecords()};

  std::vector<Row> rows;
  for (const Sample& sample : kSamples) {
    const std::string name = fs::path(sample.file).filename().string();
    if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
    const std::string input = std::string(CORE_CORPUS_DIR) + "/" + sample.file;
    const format::ImageFormat format = format::DetectFileFormat(input).value;
    Row row{sample, static_cast<int64_t>(fs::file_size(input)), {}, {}, {}};
    auto source = ShownFile(input);
    if (source.err) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), source.err.Text().c_str());
      continue;
    }
    const std::string sourcePng = (dir / "source.png").string();
    if (util::Error err =
            util::WriteWholeFile(sourcePng, imaging::PNGImageToBytes(source.value).value)) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), err.Text().c_str());
      continue;
    }

    const std::string own = (dir / ("own" + fs::path(name).extension().string())).string();
    row.own = Measure(
        w, source.value, sourcePng, own,
        [&] {
          return format == format::ImageFormat::kJpg ? imaging::Cjpeg(tools, input, own).err
                                                     : imaging::CompressPng(tools, input, own).err;
        },
        [](const std::string& out, const std::string&) { return ShownFile(out); });
    const std::string webp = (dir / "out.webp").string();
    row.webp = Measure(
        w, source.value, sourcePng, webp,
        [&] {
          auto r = imaging::CompressWebpUpright(tools, w.records, format, input, webp, false);
          return r.err ? r.err : engine::CarryMetadata(input, webp);
        },
        ShownWebp);
    for (const imaging::AvifSettings& s : settings) {
      const std::string avif = (dir / "out.avif").string();
      row.avif.push_back(Measure(
          w, source.value, sourcePng, avif,
          [&] { return imaging::CompressAvif(tools, w.records, format, input, avif, s).err; },
          ShownAvif));
    }
    std::fprintf(stderr, "%s: own %s | webp %s\n", name.c_str(), Cell(row.own).c_str(),
                 Cell(row.webp).c_str());
    for (size_t i = 0; i < settings.size(); ++i) {
      std::fprintf(stderr, "  cq %d speed %d: %s%s\n", settings[i].cqLevel, settings[i].speed,
                   Cell(row.avif[i]).c_str(),
                   row.avif[i].error.empty() ? "" : (" " + row.avif[i].error).c_str());
    }
    rows.push_back(std::move(row));
  }
  fs::remove_all(dir);

  // The summary per setting, and the choice (Summary::rank).
  fmt::print(
      "Score: {}. Goals over the photos: median AVIF/WebP bytes <= {}, median score "
      "gain >= {}, no photo below its WebP by more than {}, median time <= {}x cwebp's.\n\n",
      kScoreName, kMaxMedianBytesRatio, kMinMedianScoreGain, kMaxScoreLoss, kMaxTimeRatio);
  fmt::print(
      "| cq-level | speed | photos: bytes/WebP | score gain (median) | worst gain | time/cwebp | "
      "goals met | screenshots: bytes/WebP | score gain |\n");
  fmt::print("|---|---|---|---|---|---|---|---|---|\n");
  std::optional<size_t> chosen;
  for (size_t i = 0; i < settings.size(); ++i) {
    const Summary p = Summarise(rows, i, true);
    const Summary s = Summarise(rows, i, false);
    fmt::print("| {} | {} | {:.3f} | {:+.2f} | {:+.2f} | {:.2f} | {}/4 | {:.3f} | {:+.2f} |\n",
               settings[i].cqLevel, settings[i].speed, p.bytesRatio, p.scoreGain, p.worstGain,
               p.timeRatio, p.goals(), s.bytesRatio, s.scoreGain);
    if (!chosen) {
      chosen = i;
      continue;
    }
    const Summary c = Summarise(rows, *chosen, true);
    if (p.rank() > c.rank() || (p.rank() == c.rank() && p.bytesRatio < c.bytesRatio)) chosen = i;
  }
  if (chosen) {
    const Summary c = Summarise(rows, *chosen, true);
    fmt::print(
        "\nChosen: cq-level {}, speed {} ({}).\n", settings[*chosen].cqLevel,
        settings[*chosen].speed,
        c.goals() == 4 ? "meets every goal" : fmt::format("meets {} of the 4 goals", c.goals()));
    fmt::print("\n| file | source | own format | WebP lossy | AVIF cq {} speed {} |\n",
               settings[*chosen].cqLevel, settings[*chosen].speed);
    fmt::print("|---|---|---|---|---|\n");
    for (const Row& row : rows) {
      fmt::print("| {}{} | {} B | {} | {} | {} |\n", fs::path(row.sample.file).filename().string(),
                 row.sample.photo ? "" : " (screenshot)", row.sourceBytes, Cell(row.own),
                 Cell(row.webp), Cell(row.avif[*chosen]));
    }
  }
  return 0;
}
