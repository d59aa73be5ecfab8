// The preview route GET "/image/:id/:type": the original, the thumbnail or the compressed
// output of an imported image. Missing things are answered 404 with an empty body and the
// reason attached to the request log ("image not found", "image not compressed", "unknown
// image type"); a thumbnail that cannot be made is answered with the embedded placeholder
// (200, "image/png"). Callable from any connection thread, beside imports and compressions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/router.h"
#include "task/task_manager.h"

namespace core::host {

// The route handler over the images of `manager`.
void Image(task::taskManager& manager, RouteContext& context);

// `text` as an unsigned 64-bit decimal: digits only (leading zeros allowed), no sign, no
// overflow; nullopt otherwise.
std::optional<uint64_t> ParseImageId(std::string_view text);

}  // namespace core::host
