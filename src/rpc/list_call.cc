/*
 * Builds the List answer from one snapshot of the manager's images, in the order List gives them.
 * FillImageInfo writes the part shared with other calls, and the state, error and output are added
 * here.
 */
#include "rpc/list_call.h"

#include "rpc/image_info.h"
#include "util/utf8.h"

namespace core::rpc {
namespace {

ListedImage::State WireState(task::ImageState state) {
  switch (state) {
    case task::ImageState::kImported:
      return ListedImage::IMPORTED;
    case task::ImageState::kWaiting:
      return ListedImage::WAITING;
    case task::ImageState::kCompressing:
      return ListedImage::COMPRESSING;
    case task::ImageState::kCompressed:
      return ListedImage::COMPRESSED;
    case task::ImageState::kFailed:
      return ListedImage::FAILED;
  }
  // Reached only by a value outside the enumerators; without a default label the compiler can
  // still warn when a new state is not handled.
  return ListedImage::IMPORTED;
}

}  // namespace

ListResponse ListCall(task::taskManager& manager, const std::string& instanceId) {
  ListResponse response;
  response.set_instance_id(instanceId);
  for (const task::ListedTaskImage& listed : manager.List()) {
    const task::TaskImage& image = *listed.image;
    ListedImage* out = response.add_images();
    FillImageInfo(image, out->mutable_image());
    out->set_state(WireState(listed.state));
    if (listed.error) out->set_error(util::MakeUtf8Valid(listed.error.Text()));
    // The path of the compressed state, not of options a later request attached.
    out->set_compressed_path(util::MakeUtf8Valid(image.CompressedImagePath()));
    // A backup path alone is not enough: the image must also be compressed at this moment.
    out->set_replaced(image.IsCompressed() && !image.backupPath().empty());
  }
  return response;
}

}  // namespace core::rpc
