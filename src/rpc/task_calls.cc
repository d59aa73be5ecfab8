#include "rpc/task_calls.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/compress_options.h"
#include "engine/pipeline.h"
#include "format/detect_format.h"
#include "rpc/image_info.h"
#include "rpc/options_wire.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/utf8.h"

namespace core::rpc {
namespace {

std::vector<uint64_t> Ids(const google::protobuf::RepeatedField<uint64_t>& ids) {
  return {ids.begin(), ids.end()};
}

SuccessResponse Success() {
  SuccessResponse response;
  response.set_success(true);
  return response;
}

// What the walk of one Include call has seen so far: the count and the last name, set by
// the walking thread and read by the progress thread and, at the end, by the handler. The name
// is copied whole under the lock, so no reader ever sees a torn name.
class IncludeState {
 public:
  void Count(const std::string& name) EXCLUDES(mu_) {
    util::MutexLock lock(&mu_);
    sampleName_ = name;
    ++included_;
  }
  void MarkWalkEnded() EXCLUDES(mu_) {
    util::MutexLock lock(&mu_);
    walkEnded_ = true;
    changed_.SignalAll();
  }
  // Waits up to `period`; returns the message to send, or nothing once the walk has ended. An
  // end during the wait ends it at once, so the final message is not held back by a sleeping
  // progress thread.
  std::optional<IncludeProgressResponse> NextProgress(std::chrono::milliseconds period)
      EXCLUDES(mu_) {
    util::MutexLock lock(&mu_);
    const auto deadline = std::chrono::steady_clock::now() + period;
    while (!walkEnded_) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      changed_.WaitFor(left);
    }
    if (walkEnded_) return std::nullopt;
    IncludeProgressResponse message;
    message.set_included(included_);
    message.set_sample_name(util::MakeUtf8Valid(sampleName_));
    return message;
  }
  std::string SampleName() EXCLUDES(mu_) {
    util::MutexLock lock(&mu_);
    return sampleName_;
  }

 private:
  util::Mutex mu_;
  util::CondVar changed_{&mu_};
  uint64_t included_ GUARDED_BY(mu_) = 0;
  std::string sampleName_ GUARDED_BY(mu_);
  bool walkEnded_ GUARDED_BY(mu_) = false;
};

}  // namespace

SuccessResponse CompressCall(task::taskManager& manager, const CompressRequest& request,
                             const OptionDefaults& defaults) {
  CompressRequest withOptions = request;
  withOptions.mutable_options();  // absent options are shown, and used, as empty ones
  util::PrintLine("Compress " + withOptions.ShortDebugString());
  manager.Compress(Ids(request.ids()), std::make_shared<const engine::CompressOptions>(
                                           FromWire(&withOptions.options(), defaults)));
  return Success();
}

SuccessResponse RestoreCall(task::taskManager& manager, const IdsRequest& request) {
  util::PrintLine("Restore " + request.ShortDebugString());
  manager.Restore(Ids(request.ids()));
  return Success();
}

SuccessResponse RemoveCall(task::taskManager& manager, const IdsRequest& request) {
  util::PrintLine("Remove " + request.ShortDebugString());
  manager.Remove(Ids(request.ids()));
  return Success();
}

util::Result<CompressSyncResponse> CompressSyncCall(const imaging::ToolRunner& tools,
                                                    const util::TempRecords& records,
                                                    engine::PathRegistry& paths,
                                                    const CompressSyncRequest& request,
                                                    const OptionDefaults& defaults) {
  const engine::CompressOptions options =
      FromWire(request.has_options() ? &request.options() : nullptr, defaults);
  engine::CompressSyncResult result =
      engine::CompressSync(tools, records, paths, request.path(), &options);
  if (result.err) return {{}, result.err};
  CompressSyncResponse response;
  response.set_status(CompressSyncResponse::SUCCESS);
  response.set_compressed_size(result.size);
  // Built from the input's file name, which need not be UTF-8.
  response.set_compressed_path(util::MakeUtf8Valid(result.path));
  response.set_type(std::string(format::FormatName(result.type)));
  return {std::move(response), {}};
}

util::Error IncludeCall(task::taskManager& manager, const IncludeRequest& request,
                        ServerStream<IncludeProgressResponse>& stream,
                        std::chrono::milliseconds period) {
  IncludeState state;
  std::thread progress([&] {
    while (std::optional<IncludeProgressResponse> message = state.NextProgress(period)) {
      // Dropped: a client that left loses the message; the walk goes on.
      stream.Send(*message).IgnoreError();
    }
  });
  // The progress thread ends once the walk has, on every way out of this function.
  struct Joiner {
    IncludeState& state;
    std::thread& progress;
    ~Joiner() {
      state.MarkWalkEnded();
      progress.join();
    }
  };

  std::vector<std::shared_ptr<task::TaskImage>> images;
  {
    Joiner joiner{state, progress};
    images = manager.Include([&state](const std::string& name) { state.Count(name); },
                             {request.paths().begin(), request.paths().end()});
  }

  IncludeProgressResponse final;
  final.set_done(true);
  final.set_included(images.size());
  final.set_sample_name(util::MakeUtf8Valid(state.SampleName()));
  for (const std::shared_ptr<task::TaskImage>& image : images) {
    FillImageInfo(*image, final.add_images());
  }
  // Dropped: a client that left misses the summary; the images stay registered for List.
  stream.Send(final).IgnoreError();
  return {};
}

}  // namespace core::rpc
