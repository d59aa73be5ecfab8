#include "cli/help.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/command_args.h"
#include "util/flag_parser.h"

namespace core::cli {
namespace {

struct CommandText {
  std::string_view name;
  std::string_view summary;  // one line for the overview
  std::string_view synopsis;
  std::string_view about;
  std::string_view examples;
};

constexpr CommandText kTexts[] = {
    {"compress", "compress images in place (with a backup) or into a folder",
     "core compress [flags] PATH...",
     "Compresses the JPEG, PNG and GIF images among PATH (files, and folders walked with\n"
     "everything below them) with the server's pipeline. Without -out each image is replaced in\n"
     "place and its original backed up in the cache folder, where `core restore` and the server\n"
     "find it; an output that is not smaller is not kept. Flags may come before or after the\n"
     "paths.\n",
     "  core compress ~/Photos -out ~/Photos-small -target 200k\n"
     "  core compress shot.png -webp lossless -json\n"},
    {"restore", "put back the originals of images compressed in place",
     "core restore [flags] PATH...",
     "Puts back the originals of images under PATH that were compressed in place, by this\n"
     "command or by the server. A file changed since it was compressed is left as it is.\n",
     "  core restore ~/Photos\n"},
    {"info", "show format, dimensions, size, backup and metadata of images",
     "core info [flags] PATH...",
     "Shows each image's format, dimensions and size, whether it has a backup, and for JPEG\n"
     "whether it carries EXIF, an EXIF preview, XMP and an ICC profile.\n",
     "  core info photo.jpg -json\n"},
    {"help", "show the help of a command", "core help [COMMAND]",
     "Shows the help of a command, or this overview.\n", ""},
    {"version", "print the version", "core version", "Prints the version.\n", ""},
};

std::span<const util::FlagDef> FlagsOf(std::string_view name) {
  if (name == "compress") return CompressFlags();
  if (name == "restore") return RestoreFlags();
  if (name == "info") return InfoFlags();
  return {};
}

size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string GeneralHelp() {
  std::string text =
      "usage: core COMMAND [flags] PATH...\n"
      "       core [server flags]\n\n"
      "Commands:\n";
  for (const CommandText& c : kTexts) {
    text += fmt::format("  {:<10}{}\n", c.name, c.summary);
  }
  text +=
      "\nWithout a command (no arguments, or a first argument that begins with \"-\") core\n"
      "serves the desktop interface on 127.0.0.1; `core -h` lists the server flags.\n"
      "Run `core help COMMAND` for the flags of a command.\n";
  return text;
}

std::optional<std::string> CommandHelp(std::string_view name) {
  for (const CommandText& c : kTexts) {
    if (c.name != name) continue;
    std::string text = fmt::format("usage: {}\n\n{}", c.synopsis, c.about);
    std::span<const util::FlagDef> flags = FlagsOf(name);
    if (!flags.empty()) text += "\nFlags:\n" + util::FlagListUsage(flags);
    if (!c.examples.empty()) text += fmt::format("\nExamples:\n{}", c.examples);
    return text;
  }
  return std::nullopt;
}

int PrintCommandHelp(std::string_view name) {
  std::optional<std::string> text = CommandHelp(name);
  std::fputs(text ? text->c_str() : GeneralHelp().c_str(), stdout);
  return 0;
}

int UsageError(std::string_view command, std::string_view error) {
  std::fputs(
      fmt::format("core {}: {}\nRun `core help {}` for usage.\n", command, error, command).c_str(),
      stderr);
  return 2;
}

int RunError(std::string_view error) {
  std::fputs(fmt::format("core: {}\n", error).c_str(), stderr);
  return 1;
}

std::string_view ClosestCommand(std::string_view word) {
  std::string_view best = kCommandNames[0];
  size_t bestDistance = EditDistance(word, best);
  for (std::string_view name : kCommandNames) {
    const size_t d = EditDistance(word, name);
    if (d < bestDistance) {
      best = name;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace core::cli
