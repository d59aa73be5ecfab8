/*
 * Writes one generated text, the manual page or a shell completion script, to the file named by
 * the second argument.
 */
#include <fmt/format.h>

#include <string>

#include "cli/commands.h"
#include "cli/completions.h"
#include "cli/help.h"
#include "cli/manual_page.h"
#include "util/bytes.h"
#include "util/file.h"

#ifndef CORE_VERSION
// Used when the build defines no version; the manual page then shows this word.
#define CORE_VERSION "unknown"
#endif

namespace core::cli {

int RunGenerate(const util::ParsedFlags& flags, const CommandContext& /*context*/) {
  if (flags.positionals.size() != 2) return UsageError("_generate", "want KIND FILE");
  const std::string& kind = flags.positionals[0];
  std::string text;
  if (kind == "man") {
    text = ManualPage(CORE_VERSION);
  } else if (kind == "bash") {
    text = BashCompletion();
  } else if (kind == "zsh") {
    text = ZshCompletion();
  } else {
    return UsageError("_generate", fmt::format("unknown kind \"{}\": man, bash or zsh", kind));
  }
  // A view into text, not a copy, so text must stay unchanged until the write returns.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (util::Error err = util::WriteWholeFile(flags.positionals[1], {bytes, text.size()}, 0644)) {
    return RunError(err.Text());
  }
  return 0;
}

}  // namespace core::cli
