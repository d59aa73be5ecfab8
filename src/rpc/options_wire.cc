#include "rpc/options_wire.h"

namespace core::rpc {

engine::CompressOptions FromWire(const ::CompressOptions* wire) {
  engine::CompressOptions options;
  if (wire == nullptr) return options;
  options.output_dir = wire->output_dir();
  options.format = wire->format();
  options.targetSize = wire->targetsize();
  options.targetWidth = wire->targetwidth();
  options.targetHeight = wire->targetheight();
  return options;
}

}  // namespace core::rpc
