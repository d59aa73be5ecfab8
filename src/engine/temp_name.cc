#include "engine/temp_name.h"

#include <uuid/uuid.h>

namespace core::engine {

std::string NewUuid() {
  uuid_t id;
  // Random, not time-based: concurrent runs in one folder must never meet, and the name
  // must not reveal the host's MAC address.
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

std::string PathExtension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "";
  return std::string(base.substr(dot));
}

std::string PathDir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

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
  std::string extension = PathExtension(inputPath);
  if (extension.size() > kMaxExtensionBytes) extension.clear();
  TempPaths paths;
  paths.filename = NewUuid() + extension;
  paths.input = JoinName(PathDir(inputPath), paths.filename);
  paths.output = JoinName(PathDir(outputPath), paths.filename) + ".out";
  return paths;
}

}  // namespace core::engine
