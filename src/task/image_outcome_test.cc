/*
 * Checks what an outcome answers for each way a compression can end: nothing written, the image
 * replaced in place or by a converted file, or the result written elsewhere. Each row of one table
 * is asked for its paths, the identity of the written file and the original's attributes, then
 * asked again after its copies are dropped. The paths are made up, and the test itself creates no
 * file.
 */
#include "task/image_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core::task {
namespace {

// Each kind answers the image's questions with its own paths, and keeps answering them, minus
// the copies, once its cache files are deleted.
TEST(ImageOutcomeTest, EachKindAnswersWithItsOwnPaths) {
  const std::string path = "/pics/a.png";
  const engine::FileIdentity written{1, 2, 300, 4, 5};
  const engine::FileAttributes original{0644, 100, 6};
  struct Case {
    const char* name;
    ImageOutcome outcome;
    bool compressed;
    std::string compressedPath, originalPath, backupPath, replacedBackup;
  };
  const std::vector<Case> cases = {
      {"not compressed", ImageOutcome(), false, "", path, "", ""},
      {"not compressed, backup left", ImageOutcome::NotCompressed("/c/backup/a"), false, "", path,
       "/c/backup/a", ""},
      {"replaced", ImageOutcome::Replaced(path, "/c/backup/a", written, original), true, path,
       "/c/backup/a", "/c/backup/a", ""},
      {"replaced by a WebP",
       ImageOutcome::ReplacedByConversion(path + ".webp", "/c/backup/a", written, original), true,
       path + ".webp", "/c/backup/a", "/c/backup/a", ""},
      {"exported", ImageOutcome::Exported("/out/a.png", "", written), true, "/out/a.png", path, "",
       ""},
      {"exported over a file", ImageOutcome::Exported("/out/a.png", "/c/backup/o", written), true,
       "/out/a.png", path, "", "/c/backup/o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageOutcome& o = c.outcome;
    EXPECT_EQ(o.IsCompressed(), c.compressed);
    EXPECT_EQ(o.output(), c.compressedPath);
    // The original is the image's own path until a result takes its place; for "replaced" it is
    // /c/backup/a.
    EXPECT_EQ(o.OriginalImagePath(path), c.originalPath);
    EXPECT_EQ(o.backupPath(), c.backupPath);
    EXPECT_EQ(o.replacedBackup(), c.replacedBackup);
    EXPECT_EQ(o.written(), c.compressed ? written : engine::FileIdentity{});
    EXPECT_EQ(o.original().has_value(), o.InPlace());

    // Dropping the copies must not turn a compressed image into an uncompressed one, so kind and
    // output have to survive.
    const ImageOutcome removed = o.WithoutBackups();
    EXPECT_EQ(removed.kind(), o.kind());
    EXPECT_EQ(removed.output(), o.output());
    EXPECT_EQ(removed.backupPath(), "");
    EXPECT_EQ(removed.replacedBackup(), "");
  }
}

}  // namespace
}  // namespace core::task
