// The Score call: for each asked id, in the order asked, how close the compressed image looks
// to its original (score, reading, whether the original was scaled or only a first frame
// compared), or the reason it has none. Scores come from the score keeper, which answers
// known ones at once and makes the rest on its scoring thread; a client that hangs up drops
// the work queued for it alone. Texts pass the UTF-8 repair. Callable from any thread.
#pragma once

#include "rpc.pb.h"
#include "rpc/transport.h"
#include "task/score_keeper.h"
#include "util/error.h"

namespace core::rpc {

// Errors: "client went away" when the call was abandoned (nobody reads the answer).
util::Result<ScoreResponse> ScoreCall(task::ScoreKeeper& scores, CallContext& context,
                                      const IdsRequest& request);

}  // namespace core::rpc
