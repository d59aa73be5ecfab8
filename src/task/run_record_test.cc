#include "task/run_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace core::task {
namespace {

TEST(ImageStateOfTest, RunningBeatsQueuedWhichBeatsTheLastOutcome) {
  const util::Error failure = util::Error::New("boom");
  struct Case {
    RunRecord::Snapshot record;
    bool queued;
    bool compressed;
    ImageState want;
  };
  const std::vector<Case> cases = {
      {{}, false, false, ImageState::kImported},
      {{}, false, true, ImageState::kCompressed},
      {{}, true, true, ImageState::kWaiting},
      {{1, 0, {}}, false, false, ImageState::kWaiting},  // taken from the queue, no slot yet
      {{0, 1, {}}, false, true, ImageState::kCompressing},
      {{0, 1, {}}, true, false, ImageState::kCompressing},  // queued again while it runs
      {{0, 0, failure}, false, true, ImageState::kFailed},  // compressed earlier, failed since
      {{0, 0, failure}, true, false, ImageState::kWaiting},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(ImageStateOf(c.record, c.queued, c.compressed), c.want) << "case " << i;
  }
}

TEST(RunRecordTest, StepsMoveTheCountsAndKeepTheLastOutcome) {
  RunRecord run;
  const util::Error failure = util::Error::New("boom");
  run.Dequeued();
  EXPECT_EQ(run.Get().dequeued, 1);
  run.Started();
  EXPECT_EQ(run.Get().dequeued, 0);
  EXPECT_EQ(run.Get().running, 1);
  run.Ended(failure);
  EXPECT_EQ(run.Get().running, 0);
  EXPECT_EQ(run.Get().failure, failure);
  // A second run that succeeds clears the failure; a restore clears one as well.
  run.Started();
  run.Ended({});
  EXPECT_FALSE(run.Get().failure);
  run.Started();
  run.Ended(failure);
  run.ClearFailure();
  EXPECT_FALSE(run.Get().failure);
  EXPECT_EQ(run.Get().running, 0);
}

}  // namespace
}  // namespace core::task
