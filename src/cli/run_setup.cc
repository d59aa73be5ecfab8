#include "cli/run_setup.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/default_folders.h"
#include "engine/error_kinds.h"
#include "util/log.h"
#include "util/path.h"
#include "util/temp_record.h"

namespace core::cli {

task::ImageFolders ResolveFolders(const CommonArgs& args) {
  task::ImageFolders folders{args.binDir.empty() ? DefaultBinDir() : args.binDir,
                             args.cacheDir.empty() ? DefaultCacheDir() : args.cacheDir};
  // Tools run with the tool folder as their working folder, so it must not be relative.
  if (auto [abs, err] = util::AbsolutePath(folders.binDir); !err && !folders.binDir.empty()) {
    folders.binDir = abs;
  }
  if (auto [abs, err] = util::AbsolutePath(folders.cacheDir); !err && !folders.cacheDir.empty()) {
    folders.cacheDir = abs;
  }
  return folders;
}

task::ImageFolders SetUpRun(const CommonArgs& args) {
  task::ImageFolders folders = ResolveFolders(args);
  engine::InitErrorKinds();
  util::ResetLogClock();
  util::SetOutputStream(args.verbose ? stderr : nullptr);
  // What a killed run of the server or the command line left beside the user's files goes
  // before this run makes temporaries of its own.
  folders.cache().Records(task::CacheAccess::Missing::kLeave).RemoveLeftovers();
  return folders;
}

std::vector<std::string> ResolvePaths(const std::vector<std::string>& paths, bool mustExist,
                                      std::vector<ImageResult>* missing) {
  std::vector<std::string> resolved;
  for (const std::string& path : paths) {
    auto [abs, err] = util::AbsolutePath(path);
    std::error_code ec;
    if (!err && mustExist && !std::filesystem::exists(std::filesystem::symlink_status(abs, ec))) {
      err = util::Error::New("no such file or folder");
    }
    if (err) {
      ImageResult r;
      r.path = path;
      r.error = err.Text();
      missing->push_back(r);
      continue;
    }
    resolved.push_back(abs);
  }
  return resolved;
}

}  // namespace core::cli
