/*
 * Puts backed-up originals back for the paths given. The paths become absolute roots, the backups
 * under them make up the list of images, and a root with no backup becomes a failure. Failures are
 * reported first; a dry run then lists the images and stops, while a real run restores them one by
 * one. Results pass through one lambda, which adds them to the summary.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "cli/command_args.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/report.h"
#include "cli/run_setup.h"
#include "engine/error_kinds.h"
#include "platform/stop_request.h"
#include "platform/terminal.h"
#include "task/restore_original.h"
#include "util/json_writer.h"
#include "util/log_escape.h"

namespace core::cli {
namespace {

// The character after the root must be a slash, so /a/bc is not below /a/b. The root / already
// ends in its slash and needs its own case.
bool Below(const std::string& path, const std::string& root) {
  return path == root || root == "/" || (path.starts_with(root) && path[root.size()] == '/');
}

}  // namespace

int RunRestore(const util::ParsedFlags& flags, const CommandContext& /*context*/) {
  const CommonArgs common = ReadCommonArgs(flags);
  const task::ImageFolders folders = SetUpRun(common);

  // A path need not exist: an original converted to WebP was removed, its backup remains.
  std::vector<ImageResult> failures;
  const std::vector<std::string> roots = ResolvePaths(common.paths, false, &failures);
  const std::vector<std::string> images = task::BackedUpImagesUnder(folders.cacheDir, roots);
  for (const std::string& root : roots) {
    if (std::none_of(images.begin(), images.end(),
                     [&root](const std::string& p) { return Below(p, root); })) {
      ImageResult r;
      r.path = root;
      r.error = engine::errorNoBackup.Text();
      failures.push_back(r);
    }
  }

  platform::StopRequestWatch stopWatch;
  Console console(!common.quiet && platform::IsTerminal(2));
  Summary summary;
  auto report = [&](const ImageResult& r) {
    summary.Add(r);
    if (common.json) console.Result(ResultJson(r));
  };
  // Failures wait until here because reporting them needs the console and the summary.
  for (const ImageResult& r : failures) report(r);
  if (common.dryRun) {
    for (const std::string& path : images) {
      console.Result(common.json
                         ? util::JsonObject().Add("path", path).Add("status", "planned").Text()
                         : util::EscapeLogText(path));
    }
    // The summary holds only the failures reported above; planned images are not counted in it.
    return summary.ExitStatus();
  }

  const util::TempRecords records = folders.tempRecords();
  Progress progress;
  progress.total = static_cast<int64_t>(images.size());
  progress.showSaved = false;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& path : images) {
    // Looked at between images, so those not yet begun after a stop get no result.
    if (platform::StopRequestWatch::signal() != 0) break;
    progress.elapsedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    console.Draw(progress);
    ImageResult r;
    r.path = path;
    util::Error err = task::RestoreOriginal(folders.cache(), records, path);
    r.outcome = err ? Outcome::kFailed : Outcome::kRestored;
    r.error = err.Text();
    report(r);
    ++progress.done;
  }
  return FinishBatch(console, summary, common.json, /*restore=*/true,
                     platform::StopRequestWatch::signal());
}

}  // namespace core::cli
