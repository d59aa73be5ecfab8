/*
 * Holds the command line's commands as constant data: flag lists, the values a flag may take, help
 * texts, and one array that ties them to the functions that run them. The entries hold only views
 * and spans, so each list they point to is a named constant with static lifetime, defined above
 * the array. Commands hands out the whole array and FindCommand a pointer into it; neither copies
 * an entry. The tables are constexpr, so they exist before any dynamic initialization and can be
 * read without a lock.
 */
#include "cli/command_table.h"

#include "cli/commands.h"
#include "task/limit_flags.h"

namespace core::cli {
namespace {

using util::FlagDef;
using util::FlagKind;

constexpr std::string_view kCacheDirHelp = "dir for image backup and thumbnails";
// Prose for a reader, not a path that could be opened: it states a rule with two outcomes. With
// XDG_DATA_HOME set to /data it means /data/core. The flag lists of compress, restore, info and
// open share this constant, so a change of wording reaches all four.
constexpr std::string_view kCacheDirDefault = "$XDG_DATA_HOME/core, else ~/.local/share/core";
constexpr std::string_view kBinDirDefault =
    "lib/core/bin beside the program's folder, or tools/bin of a build tree";

// Names are written without the dash, which the completions add. The kind also steers completion:
// after a kBool flag no value is expected, after a kInt flag nothing is offered, and after a
// kString flag file names are, unless kCompressChoices lists its values. With k as 1024, `-target
// 200k` asks for 204800 bytes.
constexpr FlagDef kCompressOwnFlags[] = {
    {"out", FlagKind::kString,
     "folder for the outputs; without it images are replaced in place "
     "and their originals backed up",
     ""},
    {"webp", FlagKind::kString, "convert to WebP: lossy or lossless", ""},
    {"avif", FlagKind::kBool, "convert JPEG and PNG images to AVIF (not with -target)", ""},
    {"target", FlagKind::kString, "wanted size of each output: bytes, or with k (1024) or M", ""},
    {"width", FlagKind::kInt, "wanted width in pixels (with -target)", ""},
    {"height", FlagKind::kInt, "wanted height in pixels (with -target)", ""},
    {"jobs", FlagKind::kInt, "compressions running at once", "processors less one"},
    {"keep-dates", FlagKind::kBool, "each result keeps its original's modification time", "true"},
    {"binDir", FlagKind::kString, "dir for image processing executables", kBinDirDefault},
    {"cacheDir", FlagKind::kString, kCacheDirHelp, kCacheDirDefault},
    {"json", FlagKind::kBool, "one JSON object per image and a summary", ""},
    {"quiet", FlagKind::kBool, "no progress bar", ""},
    {"dry-run", FlagKind::kBool, "list what would be compressed and change nothing", ""},
    {"score", FlagKind::kBool,
     "score each result against its original, as `core compare` does, after its compression", ""},
    {"v", FlagKind::kBool, "the engine's own lines and the log on standard error", ""},
};

// The combined list needs a name of its own: Command::flags is a span that owns nothing, so a
// temporary passed there would leave it dangling.
constexpr auto kCompressFlags = task::WithLimitFlags(kCompressOwnFlags);

// The zsh completion lists the values in this order, and its test expects "(lossy lossless)" word
// for word.
constexpr std::string_view kWebpModes[] = {"lossy", "lossless"};
// The flag's name must match its entry in kCompressOwnFlags exactly, since the completions look it
// up by comparing the two. With a mismatch, `-webp` would be treated as a plain string flag and
// offer file names instead of the two modes.
constexpr FlagChoices kCompressChoices[] = {{"webp", kWebpModes}};

constexpr FlagDef kRestoreFlags[] = {
    {"cacheDir", FlagKind::kString, kCacheDirHelp, kCacheDirDefault},
    {"json", FlagKind::kBool, "one JSON object per image and a summary", ""},
    {"quiet", FlagKind::kBool, "no progress bar", ""},
    {"dry-run", FlagKind::kBool, "list what would be restored and change nothing", ""},
    {"v", FlagKind::kBool, "the log on standard error", ""},
};

// The completions test expects exactly these two flags for `core info -`, so a flag added here
// changes that expectation too.
constexpr FlagDef kInfoFlags[] = {
    {"cacheDir", FlagKind::kString, kCacheDirHelp, kCacheDirDefault},
    {"json", FlagKind::kBool, "one JSON object per image", ""},
};

// RunCompare reads both flags by these names, as plain strings; a rename has to be made there as
// well, because the compiler does not connect the two.
constexpr FlagDef kCompareFlags[] = {
    {"json", FlagKind::kBool, "the score as one JSON object", ""},
    {"map", FlagKind::kString, "write the difference map to this PNG file", ""},
};

// The port's default is text like the other defaults in these lists, although the flag itself is a
// kInt.
constexpr FlagDef kOpenFlags[] = {
    {"port", FlagKind::kInt, "port of the server on 127.0.0.1", "8080"},
    {"binDir", FlagKind::kString, "dir for image processing executables", kBinDirDefault},
    {"cacheDir", FlagKind::kString, kCacheDirHelp, kCacheDirDefault},
    {"serve", FlagKind::kBool,
     "run the server in the foreground with the same flags and open no page (for a service)", ""},
};

constexpr std::string_view kCompressAbout =
    "Compresses the JPEG, PNG and GIF images among PATH (files, and folders walked with\n"
    "everything below them) with the server's pipeline. Without -out each image is replaced in\n"
    "place and its original backed up in the cache folder, where `core restore` and the server\n"
    "find it; an output that is not smaller is not kept. Flags may come before or after the\n"
    "paths.\n";

constexpr std::string_view kRestoreAbout =
    "Puts back the originals of images under PATH that were compressed in place, by this\n"
    "command or by the server. A file changed since it was compressed is left as it is.\n";

constexpr std::string_view kInfoAbout =
    "Shows each image's format, dimensions and size, whether it has a backup, and for JPEG\n"
    "whether it carries EXIF, an EXIF preview, XMP and an ICC profile. An AVIF file shows its\n"
    "format and stored dimensions.\n";

// The score bands are plain text, not derived from the scoring code, so they must be edited by
// hand if the bands change.
constexpr std::string_view kCompareAbout =
    "Scores how close RESULT looks to ORIGINAL, from 0 to 100 (100 for identical pixels only),\n"
    "and says what the score means: identical, visually lossless (90 and up), excellent (85),\n"
    "very high (80), high (70), medium (50), low (30), very low. Both images are compared as a\n"
    "viewer shows them: turned by their EXIF orientation, in their colour profiles, the first\n"
    "frame of an animation. An original of another size is scaled to the result's size first.\n"
    "With -map, a PNG of where the differences are: dark where a difference would cost less\n"
    "than 0.1 point, brighter as it costs more, with a legend.\n";

constexpr std::string_view kOpenAbout =
    "Opens the web page of the server on 127.0.0.1, starting the server first when none\n"
    "answers on the port. A server found there is used only when its socket belongs to this\n"
    "user and it answers as this program; anything else holding the port is an error (choose\n"
    "another port with -port). A server started here runs on after this command ends, with\n"
    "its tool and backup folders given explicitly, and logs to $XDG_STATE_HOME/core/core.log\n"
    "(else ~/.local/state/core/core.log; the previous run's log is kept as core.log.1). On a\n"
    "desktop the page opens with xdg-open; otherwise its address is printed. Files and folders\n"
    "given as PATH are added to the server's list first, and the page shows them selected.\n";

// Designated initializers must follow the order in which Command declares its members. The array's
// order is the order in which the commands are listed, so a new visible command goes before
// `_generate`. needsPaths asks only for at least one path; that compare takes exactly two is
// checked in RunCompare. The name "help" is also compared as text in the completions, which then
// offer command names as its argument.
constexpr Command kCommands[] = {
    {.name = "compress",
     .summary = "compress images in place (with a backup) or into a folder",
     .synopsis = "core compress [flags] PATH...",
     .about = kCompressAbout,
     .examples = "  core compress ~/Photos -out ~/Photos-small -target 200k\n"
                 "  core compress shot.png -webp lossless -json\n"
                 "  core compress ~/Photos -avif\n"
                 "  core compress ~/Photos -out ~/Photos-small -score\n",
     .flags = kCompressFlags,
     .choices = kCompressChoices,
     .needsPaths = true,
     .run = &RunCompress},
    {.name = "restore",
     .summary = "put back the originals of images compressed in place",
     .synopsis = "core restore [flags] PATH...",
     .about = kRestoreAbout,
     .examples = "  core restore ~/Photos\n",
     .flags = kRestoreFlags,
     .choices = {},
     .needsPaths = true,
     .run = &RunRestore},
    {.name = "info",
     .summary = "show format, dimensions, size, backup and metadata of images",
     .synopsis = "core info [flags] PATH...",
     .about = kInfoAbout,
     .examples = "  core info photo.jpg -json\n",
     .flags = kInfoFlags,
     .choices = {},
     .needsPaths = true,
     .run = &RunInfo},
    {.name = "compare",
     .summary = "score how close a compressed image looks to its original",
     .synopsis = "core compare [flags] ORIGINAL RESULT",
     .about = kCompareAbout,
     .examples = "  core compare photo.jpg small/photo.jpg\n"
                 "  core compare shot.png shot.webp -map differences.png -json\n",
     .flags = kCompareFlags,
     .choices = {},
     .needsPaths = true,
     .run = &RunCompare},
    {.name = "open",
     .summary = "open the web page, starting the server when it is not running",
     .synopsis = "core open [flags] [PATH...]",
     .about = kOpenAbout,
     .examples = "  core open\n"
                 "  core open -port 9000\n"
                 "  core open ~/Photos/beach.jpg ~/Scans\n"
                 "  core open -serve    # as the systemd user unit runs it\n",
     .flags = kOpenFlags,
     .choices = {},
     .needsPaths = false,
     .run = &RunOpen},
    {.name = "help",
     .summary = "show the help of a command",
     .synopsis = "core help [COMMAND]",
     .about = "Shows the help of a command, or this overview.\n",
     .examples = "",
     .flags = {},
     .choices = {},
     .needsPaths = false,
     .run = &RunHelp},
    {.name = "version",
     .summary = "print the version",
     .synopsis = "core version",
     .about = "Prints the version.\n",
     .examples = "",
     .flags = {},
     .choices = {},
     .needsPaths = false,
     .run = &RunVersion},
    {.name = "_generate",
     .summary = "write the manual page or a shell completion",
     .synopsis = "core _generate man|bash|zsh FILE",
     .about = "Writes the manual page or the bash or zsh completion to FILE.\n",
     .examples = "",
     .flags = {},
     .choices = {},
     .needsPaths = false,
     .run = &RunGenerate,
     .hidden = true},
};

}  // namespace

// Hidden commands are in the span too, so a caller that lists commands for a user has to skip them
// itself, as the completions do. The span stays valid for the whole run.
std::span<const Command> Commands() { return kCommands; }

// Compares whole names, case included: "restore" finds its entry, while "re" or "Restore" gives
// nullptr. The scan stops at the first match, so names in the table must be unique or the later
// entry can't be reached.
const Command* FindCommand(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace core::cli
