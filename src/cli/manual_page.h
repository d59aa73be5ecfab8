// The manual page `core(1)` in roff, made from the command table (cli/command_table.h) so that
// the manual and `core help` never disagree. The build writes it with the hidden command
// `core _generate man FILE`. Pure.
#pragma once

#include <string>
#include <string_view>

namespace core::cli {

// The whole page for version `version`.
std::string ManualPage(std::string_view version);

// `text` safe as roff input: backslashes written as \e, a line that begins with "." or "'"
// guarded with \&, and every "-" as \- (so flags copy and paste as typed).
std::string RoffEscape(std::string_view text);

}  // namespace core::cli
