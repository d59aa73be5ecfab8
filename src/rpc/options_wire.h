// Conversion of the wire's CompressOptions message into the engine's plain record. An absent
// message counts as empty options everywhere, so the conversion of "no options" is a record
// with every field at its default.
#pragma once

#include "engine/compress_options.h"
#include "rpc.pb.h"

namespace core::rpc {

// The five fields copied unchanged; `wire` may be null (no options sent).
engine::CompressOptions FromWire(const ::CompressOptions* wire);

}  // namespace core::rpc
