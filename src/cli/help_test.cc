/*
 * Checks the help texts against the real command table, so a new command or flag is covered
 * without a change here. The suggestion cases depend on the table's names and their order.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

#include "cli/command_table.h"

namespace core::cli {
namespace {

TEST(HelpTest, SuggestsTheClosestCommand) {
  // "x" is four edits from "info" and equally far from "help", so that case holds only while
  // "info" comes first in the table among the closest names.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"compres", "compress"}, {"comprss", "compress"}, {"restor", "restore"},
      {"resotre", "restore"},  {"infos", "info"},       {"hlep", "help"},
      {"verison", "version"},  {"x", "info"},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(ClosestCommand(word), want) << word;
}

TEST(HelpTest, EveryCommandOfTheTableHasHelpWithItsFlags) {
  const std::string overview = GeneralHelp();
  for (const Command& c : Commands()) {
    std::optional<std::string> text = CommandHelp(c.name);
    ASSERT_TRUE(text) << c.name;
    EXPECT_NE(text->find("usage: " + std::string(c.synopsis)), std::string::npos) << c.name;
    EXPECT_TRUE(c.synopsis.starts_with("core " + std::string(c.name))) << c.name;
    for (const util::FlagDef& f : c.flags) {
      // The space after the name keeps a flag from being found merely as the beginning of a longer
      // one.
      EXPECT_NE(text->find("  -" + std::string(f.name) + " "), std::string::npos)
          << c.name << " -" << f.name;
    }
    // A hidden command must be missing from the overview, though its own help was required above.
    EXPECT_EQ(overview.find("  " + std::string(c.name) + " ") != std::string::npos, !c.hidden)
        << c.name;
  }
  EXPECT_NE(CommandHelp("compress")->find("-target string"), std::string::npos);
  EXPECT_FALSE(CommandHelp("serve"));
}

}  // namespace
}  // namespace core::cli
