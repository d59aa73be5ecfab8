/*
 * Scores one image against another for the command line, writing a difference map as well when one
 * is asked for, and prints the outcome as text or as one JSON object.
 */
#include <string>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/help.h"
#include "cli/score_text.h"
#include "quality/compare.h"
#include "quality/difference_map.h"
#include "util/json_writer.h"
#include "util/log_escape.h"

namespace core::cli {

int RunCompare(const util::ParsedFlags& flags, const CommandContext& /*context*/) {
  // The table's needsPaths rules out only an empty list, so the exact count is checked here,
  // before either element is read.
  if (flags.positionals.size() != 2) {
    return UsageError("compare", "give the original and the result, two files");
  }
  const std::string& original = flags.positionals[0];
  const std::string& result = flags.positionals[1];
  const std::string mapFile = flags.String("map");
  const bool json = flags.Bool("json");

  auto compared = mapFile.empty() ? quality::CompareFiles(original, result)
                                  : quality::WriteDifferenceMap(original, result, mapFile);
  Console console(false);
  if (compared.err) {
    // With -json a failure is still one object through Result, holding both paths and the error,
    // so a script parses the same kind of output either way; the status of 1 tells them apart.
    if (json) {
      console.Result(util::JsonObject()
                         .Add("original", original)
                         .Add("result", result)
                         .Add("error", compared.err.Text())
                         .Text());
      return 1;
    }
    return RunError(util::EscapeLogText(original) + ", " + util::EscapeLogText(result) + ": " +
                    compared.err.Text());
  }
  const quality::Comparison& c = compared.value;
  if (json) {
    util::JsonObject o;
    o.Add("original", original).Add("result", result);
    AddScoreFields(o, c);
    o.Add("width", static_cast<int64_t>(c.width)).Add("height", static_cast<int64_t>(c.height));
    if (!mapFile.empty()) o.Add("map", mapFile);
    console.Result(o.Text());
  } else {
    console.Result(ScoreText(c));
  }
  return 0;
}

}  // namespace core::cli
