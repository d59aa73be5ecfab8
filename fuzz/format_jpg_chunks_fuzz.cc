// Any bytes through the JPEG segment parser, from memory and through a reader. Checks: both
// ways agree; serialising without edits gives the input back (or, when a cut-short segment was
// dropped, a prefix of it); after XMP removal, APP1 insertion and the thumbnail cut the output
// parses again into the same segments with the same trailing bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "format/jpg_chunks.h"
#include "util/log.h"

namespace {

bool g_dataShort = false;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace core::format;
  static const bool kSinkSet = [] {
    core::util::SetOutputSinkForTesting([](std::string_view text) {
      if (text.starts_with("data short")) g_dataShort = true;
    });
    return true;
  }();
  (void)kSinkSet;
  g_dataShort = false;

  const std::vector<uint8_t> input(data, data + size);
  auto [chunks, err] = ParseJPGChunks(input);
  MemoryReadSeeker reader(input);
  auto [viaReader, rerr] = ParseJPGChunksFromReader(reader);
  Check(err == rerr);
  if (err) return 0;
  Check(chunks.Chunks.size() == viaReader.Chunks.size());

  auto [bytes, berr] = chunks.Bytes();
  Check(!berr);
  if (g_dataShort) {
    Check(bytes.size() < input.size() && std::equal(bytes.begin(), bytes.end(), input.begin()));
  } else {
    Check(bytes == input);
  }
  Check(viaReader.Bytes().value == bytes);

  const bool dataShort = g_dataShort;
  chunks.StripXMP();
  if (auto [app1, index] = chunks.GetFirstApp1(); app1) chunks.SetFirstApp1(*app1);
  chunks.StripThumbnail().IgnoreError();  // dropped: the edited list must still serialize
  auto [edited, eerr] = chunks.Bytes();
  Check(!eerr);
  size_t total = chunks.left().size();
  for (const auto& c : chunks.Chunks) total += c->Length();
  Check(edited.size() == total);
  if (dataShort) return 0;  // the output ends right after a segment: not a whole file
  auto [again, aerr] = ParseJPGChunks(edited);
  Check(!aerr);
  Check(again.Chunks.size() == chunks.Chunks.size());
  for (size_t i = 0; i < again.Chunks.size(); ++i) {
    Check(again.Chunks[i]->Bytes() == chunks.Chunks[i]->Bytes());
  }
  Check(again.Bytes().value == edited);
  return 0;
}
