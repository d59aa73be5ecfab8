// The shell completions of `core`, made from the command table (cli/command_table.h): the
// commands, each command's flags, the values of a flag with a fixed set of them (-webp), and
// file names for paths and folder flags. The build writes them with the hidden command
// `core _generate bash|zsh FILE`. Pure.
#pragma once

#include <string>

namespace core::cli {

// A bash script that defines the completion function and binds it to `core`; it needs no
// helper of the bash-completion package.
std::string BashCompletion();

// A zsh completion function file (`#compdef core`), for a folder on zsh's fpath.
std::string ZshCompletion();

}  // namespace core::cli
