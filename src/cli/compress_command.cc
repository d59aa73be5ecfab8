/*
 * Takes one compression run from parsed flags to exit status. RunCompress turns the flags into
 * options and folders, resolves the paths into roots and lets the manager collect the images under
 * them. A dry run prints the plan and returns; otherwise the image ids go to the manager, which
 * reports to the batch as its listener while this thread waits for the end or for a stop signal.
 * The manager is destroyed before the batch's summary is read for the exit status.
 */
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "cli/command_args.h"
#include "cli/commands.h"
#include "cli/compress_batch.h"
#include "cli/console.h"
#include "cli/help.h"
#include "cli/report.h"
#include "cli/run_setup.h"
#include "platform/stop_request.h"
#include "platform/terminal.h"
#include "task/task_manager.h"
#include "util/json_writer.h"
#include "util/log.h"
#include "util/path.h"

namespace core::cli {
namespace {

// Lists what a run would do: each image with its output, nothing changed.
void PrintPlan(Console& console, bool json,
               const std::vector<std::shared_ptr<task::TaskImage>>& images,
               const engine::CompressOptionsRef& options) {
  for (const auto& image : images) {
    // Set before OutputPath is called, so that the planned path is worked out with this run's
    // options.
    image->SetOption(options);
    const std::string output = image->OutputPath();
    if (json) {
      console.Result(util::JsonObject()
                         .Add("path", image->Path)
                         .Add("status", "planned")
                         .Add("output", output)
                         .Add("originalSize", image->OriginalSize)
                         .Text());
    } else {
      console.Result(util::FormatLine("{} -> {}", image->Path, output));
    }
  }
}

// Ends the batch after a stop request: destroying the manager starts no further image and
// ends every running compression through its token (its tool killed, its temporaries
// removed), then waits for them.
void StopBatch(std::unique_ptr<task::taskManager> manager, CompressBatch& batch) {
  // Marked before the manager goes, because the batch is its listener and may still hear from it
  // while the running compressions end.
  batch.MarkInterrupted();
  manager.reset();
}

}  // namespace

int RunCompress(const util::ParsedFlags& flags, const CommandContext& context) {
  // hardware_concurrency() may return 0 when the number of cores is unknown, so ParallelLimit has
  // to cope with that value.
  ArgsResult<CompressArgs> parsed =
      ReadCompressArgs(flags, task::ParallelLimit(std::thread::hardware_concurrency()));
  if (!parsed.error.empty()) return UsageError("compress", parsed.error);
  const CompressArgs& a = parsed.args;
  const CommonArgs& common = a.common;

  task::ImageFolders folders = SetUpRun(common);
  folders.toolLimits = a.limits.tools;
  auto options = std::make_shared<engine::CompressOptions>(a.options);
  if (!options->output_dir.empty()) {
    auto [abs, err] = util::AbsolutePath(options->output_dir);
    if (err) return RunError(err.Text());
    options->output_dir = abs;
    std::error_code ec;
    // A dry run must change nothing on disk, so it skips this; ec then stays clear and the check
    // below passes.
    if (!common.dryRun) std::filesystem::create_directories(abs, ec);
    if (ec) return RunError("mkdir " + abs + ": " + ec.message());
  }

  std::vector<ImageResult> missing;
  const std::vector<std::string> roots = ResolvePaths(common.paths, /*mustExist=*/true, &missing);
  platform::StopRequestWatch stopWatch;
  Console console(!common.quiet && platform::IsTerminal(2));

  // The batch receives the manager's events, so it outlives the manager.
  CompressBatch batch(&console, common.json, a.score);
  // Declared after the batch and so destroyed before it on the early return of a dry run too.
  auto manager = std::make_unique<task::taskManager>(
      task::ManagerConfig{.folders = folders,
                          .paths = context.paths,
                          .parallelism = a.jobs,
                          .listener = &batch,
                          .compressTimeout = a.limits.compressTimeout});
  const std::vector<std::shared_ptr<task::TaskImage>> images = manager->Include({}, roots);
  if (common.dryRun) {
    PrintPlan(console, common.json, images, options);
    for (const ImageResult& r : missing) console.Result(ResultJson(r));
    return missing.empty() ? 0 : 1;
  }

  batch.Expect(static_cast<int64_t>(images.size()));
  for (const ImageResult& r : missing) batch.AddResult(r);
  std::vector<uint64_t> ids;
  ids.reserve(images.size());
  for (const auto& image : images) ids.push_back(image->ID);
  // When no image was found, nothing is started, and Wait runs with an expected count of 0.
  if (!ids.empty()) manager->Compress(ids, options);

  const bool finished = batch.Wait([] { return platform::StopRequestWatch::signal() != 0; });
  if (!finished) StopBatch(std::move(manager), batch);
  // Without a stop this ends the manager, so that no event can alter the summary read below. After
  // StopBatch the pointer has been moved from and this does nothing.
  manager.reset();
  console.ClearBar();
  return FinishBatch(console, batch.summary(), common.json, /*restore=*/false,
                     platform::StopRequestWatch::signal());
}

}  // namespace core::cli
