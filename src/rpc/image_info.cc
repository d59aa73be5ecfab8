/*
 * Fills the wire message from a task image; the path is repaired because protobuf parsers reject
 * invalid UTF-8.
 */
#include "rpc/image_info.h"

#include "util/utf8.h"

namespace core::rpc {

void FillImageInfo(const task::TaskImage& image, TaskImageInfo* info) {
  info->set_id(image.ID);
  info->set_path(util::MakeUtf8Valid(image.Path));
  info->set_original_size(image.OriginalSize);
  if (image.IsCompressed()) info->set_compressed_size(image.CompressedSize());
}

}  // namespace core::rpc
