#include "cli/help.h"

#include <gtest/gtest.h>

namespace core::cli {
namespace {

TEST(HelpTest, SuggestsTheClosestCommand) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"compres", "compress"}, {"comprss", "compress"}, {"restor", "restore"},
      {"resotre", "restore"},  {"infos", "info"},       {"hlep", "help"},
      {"verison", "version"},  {"x", "info"},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(ClosestCommand(word), want) << word;
}

TEST(HelpTest, EveryCommandHasHelpWithItsFlags) {
  for (std::string_view name : kCommandNames) {
    std::optional<std::string> text = CommandHelp(name);
    ASSERT_TRUE(text) << name;
    EXPECT_NE(text->find("usage: core " + std::string(name)), std::string::npos) << name;
  }
  EXPECT_NE(CommandHelp("compress")->find("-target string"), std::string::npos);
  EXPECT_FALSE(CommandHelp("serve"));
}

}  // namespace
}  // namespace core::cli
