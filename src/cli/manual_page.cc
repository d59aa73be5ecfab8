/*
 * Builds the manual page as roff source from fixed text and the command table. ManualPage writes
 * the header, then one subsection for each visible command with its description, flags and
 * examples, and last the fixed closing sections. Text from the table passes through RoffEscape on
 * its way in, whereas the fixed strings already contain their escapes and must not be escaped
 * again.
 */
#include "cli/manual_page.h"

#include <fmt/format.h>

#include "cli/command_table.h"

namespace core::cli {
namespace {

// The flag list of one command, one tagged paragraph per flag.
std::string FlagParagraphs(const Command& c) {
  std::string out;
  for (const util::FlagDef& f : c.flags) {
    out += ".TP\n";
    if (f.kind == util::FlagKind::kBool) {
      out += fmt::format(".B {}\n", RoffEscape(fmt::format("-{}", f.name)));
    } else {
      const char* type = f.kind == util::FlagKind::kInt ? "int" : "string";
      // The .BI macro sets its arguments in bold and italic by turns and joins them without a
      // space, so the space stands inside the quotes: a string flag named target becomes .BI
      // \-target " string".
      out += fmt::format(".BI {} \" {}\"\n", RoffEscape(fmt::format("-{}", f.name)), type);
    }
    std::string help(f.help);
    if (!f.defaultText.empty()) help += fmt::format(" (default {})", f.defaultText);
    // Escaped after the default has been appended, so that a dash or backslash in the default is
    // covered too.
    out += RoffEscape(help) + "\n";
  }
  return out;
}

std::string Examples(std::string_view examples) {
  if (examples.empty()) return {};
  // .nf keeps the line breaks of the examples. The examples must end with a line break, because
  // .fi works as a request only at the start of a line.
  return ".PP\nExamples:\n.PP\n.nf\n" + RoffEscape(examples) + ".fi\n";
}

}  // namespace

std::string RoffEscape(std::string_view text) {
  std::string out;
  // The text is taken to start a line. If it is placed within one, an added \& does no harm, as it
  // prints nothing.
  bool lineStart = true;
  for (char ch : text) {
    // roff reads a line that begins with a dot or an apostrophe as a request and would not print
    // it. The mark in front prevents that: ".5 -x" becomes "\&.5 \-x".
    if (lineStart && (ch == '.' || ch == '\'')) out += "\\&";
    if (ch == '\\') {
      out += "\\e";
    } else if (ch == '-') {
      out += "\\-";
    } else {
      out += ch;
    }
    lineStart = ch == '\n';
  }
  return out;
}

std::string ManualPage(std::string_view version) {
  // This part is a format string, so a literal brace in it would have to be doubled; the closing
  // sections below are appended as they stand.
  std::string page = fmt::format(
      ".TH CORE 1 \"\" \"core {}\" \"User Commands\"\n"
      ".SH NAME\n"
      "core \\- compress JPEG, PNG and GIF images from a terminal, a script or a web page\n"
      ".SH SYNOPSIS\n"
      ".B core\n"
      ".I COMMAND\n"
      "[flags] [PATH...]\n"
      ".br\n"
      ".B core\n"
      "[server flags]\n"
      ".SH DESCRIPTION\n"
      "A first argument that is a word runs one of the commands below. With no arguments, or\n"
      "with flags first, core is the server of the desktop interface on 127.0.0.1; \n"
      ".B core \\-h\n"
      "lists the server's flags.\n"
      ".PP\n"
      "Flags are written with one dash, as\n"
      ".B \\-name value\n"
      "or\n"
      ".BR \\-name=value ,\n"
      "and may come before or after the paths.\n"
      ".SH COMMANDS\n",
      RoffEscape(version));
  for (const Command& c : Commands()) {
    if (c.hidden) continue;
    // The about text has to end with a line break, since the next request, .TP, .PP or .SS, must
    // begin a line.
    page += fmt::format(".SS {}\n{}", RoffEscape(c.synopsis), RoffEscape(c.about));
    page += FlagParagraphs(c);
    page += Examples(c.examples);
  }
  page +=
      ".SH EXIT STATUS\n"
      "0 when every image was compressed, kept (its result was not smaller) or restored; 1 when "
      "any\n"
      "failed; 2 for a usage error; 130 after Ctrl\\-C.\n"
      ".SH ENVIRONMENT\n"
      ".TP\n"
      ".B XDG_DATA_HOME\n"
      "The backups of originals and the thumbnails live in $XDG_DATA_HOME/core (default\n"
      "~/.local/share/core); an earlier version's ~/.cache/core is moved there on first use.\n"
      ".TP\n"
      ".B XDG_STATE_HOME\n"
      "A server that\n"
      ".B core open\n"
      "starts logs to $XDG_STATE_HOME/core/core.log (default ~/.local/state/core/core.log).\n"
      ".TP\n"
      ".B NO_COLOR\n"
      "When set and not empty, no colours.\n"
      ".SH FILES\n"
      ".TP\n"
      ".I /usr/lib/core/bin\n"
      "The image tools that the commands and the server run.\n"
      ".TP\n"
      ".I /usr/lib/systemd/user/core.service\n"
      "Keeps the server running for a user:\n"
      ".BR \"systemctl \\-\\-user enable \\-\\-now core\" .\n";
  return page;
}

}  // namespace core::cli
