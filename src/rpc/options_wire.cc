/*
 * Maps a client's options message to the engine's record. The server's date setting is applied
 * before the null check, so a call without options gets it too.
 */
#include "rpc/options_wire.h"

namespace core::rpc {

engine::CompressOptions FromWire(const ::CompressOptions* wire, const OptionDefaults& defaults) {
  engine::CompressOptions options;
  options.keepDates = defaults.keepDates;
  if (wire == nullptr) return options;
  options.output_dir = wire->output_dir();
  options.format = wire->format();
  options.targetSize = wire->targetsize();
  options.targetWidth = wire->targetwidth();
  options.targetHeight = wire->targetheight();
  options.keepDates = defaults.keepDates && !wire->reset_dates();
  return options;
}

}  // namespace core::rpc
