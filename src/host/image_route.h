// The preview route GET "/image/:id/:type": the original, the thumbnail or the compressed
// output of an imported image, or the difference map of a compressed one against its original
// (a PNG made once on the scoring thread and kept in the cache until the image changes).
// A map that cannot be made is answered 404 with its reason ("too large to score", ...). Missing
// things are answered 404 with an empty body and the reason attached to the request log ("image not
// found", "image not compressed", "unknown image type"); a thumbnail that cannot be made is
// answered with the embedded placeholder (200, "image/png"). Callable from any connection thread,
// beside imports and compressions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/router.h"
#include "task/score_keeper.h"
#include "task/task_manager.h"

namespace core::host {

// The route handler over the images of `manager`, their maps from `scores` (when not null).
void Image(task::taskManager& manager, RouteContext& context, task::ScoreKeeper* scores = nullptr);

// `text` as an unsigned 64-bit decimal: digits only (leading zeros allowed), no sign, no
// overflow; nullopt otherwise.
std::optional<uint64_t> ParseImageId(std::string_view text);

}  // namespace core::host
