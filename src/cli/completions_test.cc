/*
 * Checks the completion scripts and the manual page's escaping. The bash script is run in a real
 * bash against a temporary folder, while the zsh script is only searched as text, so that test
 * needs no zsh.
 */
#include "cli/completions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/manual_page.h"
#include "platform/process.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace core::cli {
namespace {

// What bash's completion offers for the command line `words`, the last one being completed,
// run in `dir` (where file names come from).
std::string BashOffers(const std::string& script, const std::string& words,
                       const std::string& dir) {
  // Plays the part of bash's completion by setting COMP_WORDS and COMP_CWORD and calling _core
  // directly. For "core ''" there are two words, so COMP_CWORD is 1 and the empty second word is
  // completed. The offers are sorted and joined with a space after each. With no offers printf
  // still prints one blank line, so the result is " " and not an empty string.
  const std::string program = "source " + script + "; COMP_WORDS=(" + words +
                              "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _core; "
                              "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '";
  platform::ProcessResult r = platform::RunProcess("bash", {"--norc", "-c", program}, dir);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  return r.out;
}

TEST(CompletionsTest, BashOffersTheTablesCommandsFlagsAndValues) {
  testing::TempDir dir;
  const std::string script = dir.Path("core.bash");
  testing::WriteFileText(script, BashCompletion());
  // The folder also holds core.bash, so "sh" offering only shot.jpg shows that file names are
  // filtered by prefix.
  testing::WriteFileText(dir.Path("shot.jpg"), "x");
  struct Case {
    std::string words;
    std::string offers;
  };
  const Case cases[] = {
      {"core ''", "compare compress help info open restore version "},
      {"core re", "restore "},
      {"core compress -we", "-webp "},
      {"core compress -webp ''", "lossless lossy "},
      {"core compress -webp=lossy -target 1k -w", "-webp -width "},
      {"core compress -jobs ''", " "},  // a number: nothing to offer
      {"core compress sh", "shot.jpg "},
      {"core restore -out", " "},  // a flag restore does not have
      {"core info -", "-cacheDir -json "},
      {"core help co", "compare compress "},
      {"core version ''", " "},
      {"core nope ''", " "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BashOffers(script, c.words, dir.path()), c.offers) << c.words;
}

TEST(CompletionsTest, ZshListsEveryCommandAndTheWebpValues) {
  const std::string zsh = ZshCompletion();
  EXPECT_TRUE(zsh.starts_with("#compdef core\n"));
  for (std::string_view name : {"compress", "restore", "info", "help", "version"}) {
    EXPECT_NE(zsh.find("    " + std::string(name) + ")\n"), std::string::npos) << name;
  }
  EXPECT_NE(zsh.find("'-webp[convert to WebP: lossy or lossless]:webp:(lossy lossless)'"),
            std::string::npos);
  // A hidden command must not appear anywhere in the script.
  EXPECT_EQ(zsh.find("_generate"), std::string::npos);
}

// A dot or quote is a request to roff only at the start of a line, so the one inside "mid.dle"
// stays as it is.
TEST(ManualPageTest, EscapesWhatRoffWouldReadAsRequests) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"-webp", "\\-webp"},
      {"a\\b", "a\\eb"},
      {".start\n'quote\nmid.dle", "\\&.start\n\\&'quote\nmid.dle"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(RoffEscape(text), want) << text;
}

}  // namespace
}  // namespace core::cli
