/*
 * Turns the command table into completion scripts for bash and zsh. Each public function walks
 * Commands(), skips the hidden ones, builds one case branch for each remaining command and puts
 * the branches into a fixed script frame. Both shells take flags and fixed values from the same
 * table entries through ChoicesOf and Joined. Text from the table passes through Quoted wherever
 * it may hold spaces or quotes.
 */
#include "cli/completions.h"

#include <fmt/format.h>

#include "cli/command_table.h"

namespace core::cli {
namespace {

// `text` inside single quotes for a shell.
std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'') {
      // Nothing can be escaped inside single quotes, so the quoted part is closed, an escaped
      // quote added and a new part opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  return out + "'";
}

// Null means the flag has no fixed set of values; callers then go by its kind.
const FlagChoices* ChoicesOf(const Command& c, std::string_view flag) {
  for (const FlagChoices& choices : c.choices) {
    if (choices.flag == flag) return &choices;
  }
  return nullptr;
}

// Gives "lossy lossless" for the webp modes. The shells split the result at spaces, so a value
// must not contain one.
std::string Joined(std::span<const std::string_view> words) {
  std::string out;
  for (std::string_view w : words) out += (out.empty() ? "" : " ") + std::string(w);
  return out;
}

std::string VisibleNames() {
  std::string out;
  for (const Command& c : Commands()) {
    if (!c.hidden) out += (out.empty() ? "" : " ") + std::string(c.name);
  }
  return out;
}

// The bash case branch of one command: what follows a flag that takes a value, and the flags.
std::string BashBranch(const Command& c) {
  std::string flags;
  std::string valueCases;
  for (const util::FlagDef& f : c.flags) {
    flags += (flags.empty() ? "-" : " -") + std::string(f.name);
    // A switch takes no value, so the word after it is completed as a path or another flag.
    if (f.kind == util::FlagKind::kBool) continue;
    std::string reply = "return";  // a number: nothing to offer
    // Choices are tested before the kind because `webp` is a kString too and would otherwise offer
    // file names. Each reply ends in `return`, which keeps the script from going on to flags and
    // paths.
    if (const FlagChoices* choices = ChoicesOf(c, f.name)) {
      reply = fmt::format("COMPREPLY=($(compgen -W {} -- \"$cur\")); return",
                          Quoted(Joined(choices->values)));
    } else if (f.kind == util::FlagKind::kString) {
      reply = "_core_files; return";
    }
    valueCases += fmt::format("        -{}) {} ;;\n", f.name, reply);
  }
  // Paths, or for help a command name.
  const std::string_view positional = c.needsPaths ? "files" : c.name == "help" ? "commands" : "";
  std::string branch = fmt::format("    {})\n      flags={}\n", c.name, Quoted(flags));
  if (!valueCases.empty()) branch += "      case $prev in\n" + valueCases + "      esac\n";
  branch += fmt::format("      positional={}\n      ;;\n", Quoted(positional));
  return branch;
}

// zsh's _arguments description: "]" and "\" escaped inside the brackets.
std::string ZshDescription(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // An unescaped "]" would end the description early.
    if (ch == ']' || ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

std::string ZshBranch(const Command& c) {
  std::string arguments;
  for (const util::FlagDef& f : c.flags) {
    std::string argument = fmt::format("-{}[{}]", f.name, ZshDescription(f.help));
    if (const FlagChoices* choices = ChoicesOf(c, f.name)) {
      argument += fmt::format(":{}:({})", f.name, Joined(choices->values));
    } else if (f.kind == util::FlagKind::kString) {
      argument += fmt::format(":{}:_files", f.name);
    } else if (f.kind == util::FlagKind::kInt) {
      argument += fmt::format(":{}: ", f.name);
    }
    // The whole argument is quoted after it is built, so an apostrophe in a help text, as in "its
    // original's modification time", can't end the shell string.
    arguments += fmt::format(" \\\n        {}", Quoted(argument));
  }
  if (c.needsPaths) arguments += " \\\n        '*:path:_files'";
  if (c.name == "help") arguments += " \\\n        '1:command:_core_commands'";
  return fmt::format("    {})\n      _arguments -S{}\n      ;;\n", c.name, arguments);
}

}  // namespace

std::string BashCompletion() {
  std::string branches;
  for (const Command& c : Commands()) {
    if (!c.hidden) branches += BashBranch(c);
  }
  // Doubled braces come out of fmt as single ones. {0}, the visible command names, is used twice:
  // for the first word and for the argument of help.
  return fmt::format(
      "# bash completion for core(1); made from the program's command table.\n"
      "_core_files() {{\n"
      "  compopt -o filenames 2>/dev/null\n"
      "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "}}\n"
      "\n"
      "_core() {{\n"
      "  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}\n"
      "  local flags='' positional=''\n"
      "  COMPREPLY=()\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    COMPREPLY=($(compgen -W {0} -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  case ${{COMP_WORDS[1]}} in\n"
      "{1}"
      "    *) return ;;\n"
      "  esac\n"
      "  if [[ $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$flags\" -- \"$cur\"))\n"
      "  elif [[ $positional == files ]]; then\n"
      "    _core_files\n"
      "  elif [[ $positional == commands ]]; then\n"
      "    COMPREPLY=($(compgen -W {0} -- \"$cur\"))\n"
      "  fi\n"
      "}}\n"
      "complete -F _core core\n",
      Quoted(VisibleNames()), branches);
}

std::string ZshCompletion() {
  std::string commands;
  std::string branches;
  for (const Command& c : Commands()) {
    if (c.hidden) continue;
    commands += fmt::format("    {}\n", Quoted(fmt::format("{}:{}", c.name, c.summary)));
    branches += ZshBranch(c);
  }
  // The two plain {} are filled in order, the command list first and the branches second. In the
  // script, `shift words` and the decrement of CURRENT belong together: they drop `core`, so
  // _arguments sees the command as the first word and still knows which word is being completed.
  return fmt::format(
      "#compdef core\n"
      "# zsh completion for core(1); made from the program's command table.\n"
      "\n"
      "_core_commands() {{\n"
      "  local -a commands\n"
      "  commands=(\n"
      "{}"
      "  )\n"
      "  _describe -t commands 'core command' commands\n"
      "}}\n"
      "\n"
      "_core() {{\n"
      "  if (( CURRENT == 2 )); then\n"
      "    _core_commands\n"
      "    return\n"
      "  fi\n"
      "  local command=$words[2]\n"
      "  shift words\n"
      "  (( CURRENT-- ))\n"
      "  curcontext=\"${{curcontext%:*:*}}:core-$command:\"\n"
      "  case $command in\n"
      "{}"
      "  esac\n"
      "}}\n"
      "\n"
      "_core \"$@\"\n",
      commands, branches);
}

}  // namespace core::cli
