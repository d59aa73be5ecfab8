#include "host/image_route.h"

#include <charconv>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/assets.h"
#include "host/file_server.h"
#include "util/log.h"

namespace core::host {
namespace {

void NotFound(RouteContext& context, const char* reason) {
  context.response = {404, {}, {}};
  context.errors.emplace_back(reason);
}

}  // namespace

std::optional<uint64_t> ParseImageId(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

namespace {

void AnswerImage(task::taskManager& manager, task::ScoreKeeper* scores, RouteContext& context) {
  const std::optional<uint64_t> id = ParseImageId(context.Param("id"));
  if (!id) return NotFound(context, "image not found");
  const std::string& type = context.Param("type");
  util::LogInfo("image: {} {}", type, *id);

  std::shared_ptr<task::TaskImage> image = manager.GetImage(*id);
  if (!image) return NotFound(context, "image not found");

  if (type == "original") {
    context.response = ServeFile(context.request, image->OriginalImagePath());
  } else if (type == "thumbnail") {
    util::Result<std::string> thumbnail = image->ThumbnailImagePath();
    if (!thumbnail.err) {
      context.response = ServeFile(context.request, thumbnail.value);
      return;
    }
    util::LogWarn("thumbnail {} {}", image->OriginalImagePath(), thumbnail.err.Text());
    util::Result<std::string> placeholder = FSByte(false, "/no-thumbnail.png");
    // A broken embedded picture is a fault of the program: the router's recovery answers 500.
    if (placeholder.err) throw std::runtime_error("placeholder: " + placeholder.err.Text());
    context.response = {200, {{"Content-Type", "image/png"}}, std::move(placeholder.value)};
  } else if (type == "compressed") {
    // The output of the compression that made the compressed state, not the output that
    // options attached later would name.
    const std::string path = image->IsCompressed() ? image->CompressedImagePath() : std::string();
    if (path.empty()) return NotFound(context, "image not compressed");
    context.response = ServeFile(context.request, path);
  } else if (type == "difference" && scores != nullptr) {
    if (!image->IsCompressed()) return NotFound(context, "image not compressed");
    util::Result<std::string> map = scores->DifferenceMapFile(*id);
    if (map.err) {
      context.response = {404, {}, {}};
      context.errors.push_back(map.err.Text());
      return;
    }
    context.response = ServeFile(context.request, map.value);
  } else {
    NotFound(context, "unknown image type");
  }
}

}  // namespace

void Image(task::taskManager& manager, RouteContext& context, task::ScoreKeeper* scores) {
  AnswerImage(manager, scores, context);
  // The user's own pictures: kept by no shared cache, revalidated before each reuse, and
  // never read as any type but the one they are sent as.
  context.response.headers.push_back({"X-Content-Type-Options", "nosniff"});
  context.response.headers.push_back({"Cache-Control", "private, no-cache"});
}

}  // namespace core::host
