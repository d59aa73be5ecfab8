#include "engine/temp_name.h"

#include "util/path.h"
#include "util/uuid.h"

namespace core::engine {

namespace {

std::string JoinName(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

TempPaths MakeTempPaths(std::string_view inputPath, std::string_view outputPath) {
  // The UUID, the extension and ".out" must fit in a 255-byte file name: an extension longer
  // than any image format's is left out.
  constexpr size_t kMaxExtensionBytes = 32;
  std::string extension(util::PathExtension(inputPath));
  if (extension.size() > kMaxExtensionBytes) extension.clear();
  TempPaths paths;
  paths.filename = util::NewUuid() + extension;
  paths.input = JoinName(util::PathDir(inputPath), paths.filename);
  paths.output = JoinName(util::PathDir(outputPath), paths.filename) + ".out";
  return paths;
}

}  // namespace core::engine
