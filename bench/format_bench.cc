// The byte-level models on real files: parse a large JPEG and write it back (from a buffer the
// caller hands over, and through a reader), and scan a PNG for colour chunks. A memcpy of the
// same bytes is the floor each is measured against.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/jpg_chunks.h"
#include "format/png_chunks.h"
#include "testing/byte_builders.h"
#include "testing/file_text.h"
#include "util/log.h"

namespace {

using core::testing::bytes::Bytes;

const Bytes& LargeJpeg() {
  static const Bytes bytes =
      core::testing::ReadFileBytes(CORE_CORPUS_DIR "/jpeg/large-nokia-4608x1976.jpg");
  return bytes;
}

const Bytes& CameraJpeg() {
  static const Bytes bytes =
      core::testing::ReadFileBytes(CORE_CORPUS_DIR "/jpeg/large-iphone6-3264x2448-exifthumb.jpg");
  return bytes;
}

// Every chunk is visited: there is no colour chunk to stop at.
const Bytes& LargePng() {
  static const Bytes bytes =
      core::testing::ReadFileBytes(CORE_CORPUS_DIR "/png/photo-no-ancillary.png");
  return bytes;
}

void Memcpy(benchmark::State& state, const Bytes& in) {
  Bytes out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void ParseSerialize(benchmark::State& state, const Bytes& in, bool edit) {
  for (auto _ : state) {
    state.PauseTiming();
    Bytes blob = in;  // the caller's own buffer, handed over
    state.ResumeTiming();
    auto parsed = core::format::ParseJPGChunks(std::move(blob));
    if (edit) {
      parsed.value.StripXMP();
      benchmark::DoNotOptimize(parsed.value.StripThumbnail());
    }
    auto out = parsed.value.Bytes();
    benchmark::DoNotOptimize(out.value.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void ParseSerializeFromReader(benchmark::State& state, const Bytes& in) {
  for (auto _ : state) {
    core::format::MemoryReadSeeker reader(in);
    auto parsed = core::format::ParseJPGChunksFromReader(reader);
    auto out = parsed.value.Bytes();
    benchmark::DoNotOptimize(out.value.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void PngScan(benchmark::State& state, const Bytes& in) {
  for (auto _ : state) benchmark::DoNotOptimize(core::format::PNGExistColorProfile(in));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK_CAPTURE(Memcpy, jpeg_2mb, LargeJpeg());
BENCHMARK_CAPTURE(ParseSerialize, jpeg_2mb, LargeJpeg(), false);
BENCHMARK_CAPTURE(ParseSerializeFromReader, jpeg_2mb, LargeJpeg());
BENCHMARK_CAPTURE(Memcpy, camera_jpeg, CameraJpeg());
BENCHMARK_CAPTURE(ParseSerialize, camera_jpeg_strip_xmp_thumbnail, CameraJpeg(), true);
BENCHMARK_CAPTURE(Memcpy, png_250k, LargePng());
BENCHMARK_CAPTURE(PngScan, png_250k, LargePng());

}  // namespace

int main(int argc, char** argv) {
  // Keep freed buffers in the heap: a long-running server reaches that state anyway (the
  // allocator raises its thresholds as buffers come and go), while fresh pages on every
  // iteration would measure the kernel's page faults rather than this code.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  // The thumbnail cut prints two diagnostic lines a run; they are not what is measured.
  core::util::SetOutputSinkForTesting([](std::string_view) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
