/*
 * Turns the keeper's answers into one response entry per asked id; a failed image costs only its
 * own entry, while an abandoned wait fails the whole call.
 */
#include "rpc/score_call.h"

#include <string>
#include <vector>

#include "util/utf8.h"

namespace core::rpc {

util::Result<ScoreResponse> ScoreCall(task::ScoreKeeper& scores, CallContext& context,
                                      const IdsRequest& request) {
  const std::vector<uint64_t> ids(request.ids().begin(), request.ids().end());
  auto answers = scores.Scores(ids, [&context] { return context.Done(); });
  if (!answers) return {{}, util::Error::New("client went away")};
  ScoreResponse response;
  for (size_t i = 0; i < ids.size(); ++i) {
    // Matched by position, so the keeper must give one answer per id, in the same order.
    const task::ScoreAnswer& a = (*answers)[i];
    ImageScore* s = response.add_scores();
    s->set_id(ids[i]);
    if (a.err) {
      s->set_error(util::MakeUtf8Valid(a.err.Text()));
      // An entry with an error leaves the score fields unset.
      continue;
    }
    s->set_score(a.comparison.score);
    s->set_reading(std::string(a.comparison.reading));
    s->set_scaled(a.comparison.scaled);
    s->set_first_frame_only(a.comparison.firstFrameOnly);
  }
  return {std::move(response), {}};
}

}  // namespace core::rpc
