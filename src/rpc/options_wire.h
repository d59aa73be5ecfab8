// Conversion of the wire's CompressOptions message into the engine's plain record. An absent
// message counts as empty options everywhere, so the conversion of "no options" is a record
// with every field at its default, and whatever the message leaves open the server decides.
#pragma once

#include "engine/compress_options.h"
#include "rpc.pb.h"

namespace core::rpc {

// What the server decides where a client's options leave it open (the server's flags).
struct OptionDefaults {
  bool keepDates = true;  // results keep their original's modification time
};

// The five fields copied unchanged; the dates are kept when the server keeps them and the
// message does not ask to reset them. `wire` may be null (no options sent).
engine::CompressOptions FromWire(const ::CompressOptions* wire, const OptionDefaults& defaults);

}  // namespace core::rpc
