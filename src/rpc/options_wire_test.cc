/*
 * Checks that FromWire copies the client's fields as they are and combines the two sides' wishes
 * about file dates. The format cases go on through the engine's TargetFormatOf, to show which
 * target a text from the wire ends up naming.
 */
#include "rpc/options_wire.h"

#include <gtest/gtest.h>

#include <optional>

namespace core::rpc {
namespace {

// Each field has a value of its own, so that two swapped fields, such as width 20 and height 30,
// would show.
TEST(OptionsWireTest, CopiesTheFiveFields) {
  ::CompressOptions wire;
  wire.set_output_dir("/out");
  wire.set_format("webp_lossless");
  wire.set_targetsize(1000);
  wire.set_targetwidth(20);
  wire.set_targetheight(30);
  const engine::CompressOptions options = FromWire(&wire, {});
  EXPECT_EQ(options.output_dir, "/out");
  EXPECT_EQ(options.format, "webp_lossless");
  EXPECT_EQ(options.targetSize, 1000u);
  EXPECT_EQ(options.targetWidth, 20u);
  EXPECT_EQ(options.targetHeight, 30u);
}

// The wire's text reaches the engine unchanged, which reads it byte for byte.
TEST(OptionsWireTest, TheFormatTextNamesTheEnginesTarget) {
  struct Case {
    const char* text;
    engine::TargetFormat target;
  };
  // "AVIF" and "avif " are unsupported because case is not folded and spaces are not trimmed on
  // the way.
  const Case cases[] = {{"", engine::TargetFormat::kKeep},
                        {"webp_lossy", engine::TargetFormat::kWebpLossy},
                        {"webp_lossless", engine::TargetFormat::kWebpLossless},
                        {"avif", engine::TargetFormat::kAvif},
                        {"AVIF", engine::TargetFormat::kUnsupported},
                        {"avif ", engine::TargetFormat::kUnsupported}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ::CompressOptions wire;
    wire.set_format(c.text);
    const engine::CompressOptions options = FromWire(&wire, {});
    EXPECT_EQ(engine::TargetFormatOf(&options), c.target);
  }
}

// reset_dates can only take the dates away; absent or false, the server's setting decides.
TEST(OptionsWireTest, DatesAreKeptWhenTheServerKeepsThemAndTheClientDoesNotReset) {
  struct Case {
    bool serverKeeps;
    std::optional<bool> resetDates;  // none: no options message
    bool kept;
  };
  // All six combinations. Only a server that keeps dates and a client that does not ask for a
  // reset give true: {true, true} loses the dates, and {false, false} cannot bring them back.
  const Case cases[] = {
      {true, std::nullopt, true},   {true, false, true},   {true, true, false},
      {false, std::nullopt, false}, {false, false, false}, {false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "server keeps " << c.serverKeeps << ", reset "
                                      << (c.resetDates ? (*c.resetDates ? "true" : "false") : "-"));
    ::CompressOptions wire;
    if (c.resetDates) wire.set_reset_dates(*c.resetDates);
    const engine::CompressOptions options =
        FromWire(c.resetDates ? &wire : nullptr, {.keepDates = c.serverKeeps});
    EXPECT_EQ(options.keepDates, c.kept);
  }
}

}  // namespace
}  // namespace core::rpc
