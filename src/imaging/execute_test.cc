/*
 * Checks how a tool run is turned into output, error, status fields and log lines. Fake tools and
 * small shell scripts are placed in a temporary tool folder, run through a ToolRunner, and then
 * judged by the result, by the captured log and by the calls the fake tool recorded. The tests
 * cover normal and failing exits, signals, limits, cancellation, path handling, large output and
 * concurrent use. The last two tests cover the warning lists, first on bare errors and then on the
 * results of real runs.
 */
#include "imaging/execute.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/output_capture.h"
#include "testing/recording_tool.h"
#include "testing/temp_dir.h"
#include "util/cancel_token.h"
#include "util/log_escape.h"

namespace core::imaging {
namespace {

using testing::FakeToolFolder;
using testing::OutputCapture;
using testing::ToolReply;

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Everything written while `capture` lived, as one text (a log field may span lines).
std::string All(const OutputCapture& capture) {
  std::string all;
  for (const std::string& line : capture.Lines()) all += line + "\n";
  return all;
}

// Each search restarts one character after the last hit, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ExecuteTest, FoldsEveryOutcomeIntoOutputAndError) {
  struct Case {
    const char* name;
    ToolReply reply;
    const char* output;
    const char* err;  // nullptr: no error
  };
  // The reply holds standard output, standard error and the exit status, in that order. Rows with
  // a non-zero status print "partial" to show that the output of a failed run is dropped, not
  // returned.
  const Case cases[] = {
      {"clean", {"image", "", 0, {}}, "image", nullptr},
      {"warning after status 0",
       {"image", "Corrupt JPEG data: 3 extraneous bytes", 0, {}},
       "image",
       "Corrupt JPEG data: 3 extraneous bytes"},
      {"status 2, silent", {"partial", "", 2, {}}, "", "exit status 2"},
      {"status 99 with a message", {"partial", "bad", 99, {}}, "", "exit status 99|bad"},
      {"status 1 with lines",
       {"", "line one\nline two\n", 1, {}},
       "",
       "exit status 1|line one\nline two\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeToolFolder folder;
    folder.Add("tool", c.reply);
    OutputCapture capture;
    ExecuteResult r = folder.runner().Execute("tool", {});
    EXPECT_EQ(Text(r.output), c.output);
    EXPECT_EQ(r.exitedZero, c.reply.exitStatus == 0);
    // The status and the standard error are fields of their own, whatever the error's text.
    EXPECT_EQ(r.exitStatus, c.reply.exitStatus);
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.standardError, c.reply.err);
    const std::string log = All(capture);
    // A clean run must log nothing at all, and the checks on the log line below do not apply to
    // it.
    if (c.err == nullptr) {
      EXPECT_TRUE(r.err.ok()) << r.err.Text();
      EXPECT_EQ(log, "");
      continue;
    }
    EXPECT_EQ(r.err.Text(), c.err);
    // One error-level line naming the path and the final text, with both streams as fields
    // (sorted by name, in the level's colour); the tool's text is escaped, so that line is the
    // only one.
    EXPECT_EQ(Count(log, "[cmd] "), 1u) << log;
    EXPECT_EQ(Count(log, "\n"), 1u) << log;
    // rfind with start position 0 can match only at the very beginning, so this asks whether the
    // log starts with the coloured level.
    EXPECT_EQ(log.rfind("\x1b[31m ERROR\x1b[0m[", 0), 0u) << log;
    EXPECT_NE(log.find("] [cmd] " + folder.path() + "/tool: " + util::EscapeLogText(c.err)),
              std::string::npos)
        << log;
    // The log shows the tool's raw standard output even where the result's output is empty, as
    // after status 2. The replies here are short and printable, so the excerpt equals the whole
    // text.
    EXPECT_NE(log.find(" \x1b[31merr\x1b[0m=" + util::EscapeLogText(c.reply.err) +
                       " \x1b[31mstd\x1b[0m=" + util::EscapeLogText(c.reply.out) + "\n"),
              std::string::npos)
        << log;
  }
}

// A tool ended by a signal reports the signal, not an exit status; one ended by its limits
// says which tool and which limit in its error, and a wall clock scales with the image the
// runner was sized for.
TEST(ExecuteTest, ToolsEndedBySignalsOrLimitsSayHow) {
  FakeToolFolder folder;
  auto script = [&folder](const std::string& name, const std::string& body) {
    // The stream is a temporary that closes at the end of this statement. The script must be
    // closed before it is run, since Linux refuses to execute a file that is still open for
    // writing.
    std::ofstream(folder.path() + "/" + name) << "#!/bin/sh\n" << body << "\n";
    ::chmod((folder.path() + "/" + name).c_str(), 0755);
  };
  // Writes to standard error first and then kills its own shell, so the text must survive although
  // no exit status exists.
  script("killed", "printf gone >&2; kill -9 $$");
  // With exec, sleep takes the place of the shell, so ending the tool's process ends the sleep
  // itself and leaves no child behind. It uses almost no CPU time, so only the wall clock can stop
  // it.
  script("sleeper", "exec sleep 60");
  // An endless busy loop, the opposite case: it uses up CPU time steadily and so reaches the CPU
  // limit.
  script("spinner", "while :; do :; done");
  OutputCapture capture;

  ExecuteResult killed = folder.runner().Execute("killed", {});
  EXPECT_FALSE(killed.exitStatus.has_value());
  EXPECT_EQ(killed.termSignal, 9);
  EXPECT_EQ(killed.standardError, "gone");
  EXPECT_EQ(killed.limitHit, ToolLimitHit::kNone);
  // The signal text stands where the exit status would be, and standard error follows after "|" in
  // the same way.
  EXPECT_EQ(killed.err.Text(), "terminated by signal 9|gone");

  ToolLimits limits;
  limits.wallBase = std::chrono::milliseconds(100);
  limits.wallPerMegapixel = std::chrono::milliseconds(100);
  limits.cpuSeconds = 1;
  const ToolRunner runner(folder.path(), limits, nullptr);
  runner.SizeFor(2'000'000);  // 100 ms + 2 x 100 ms
  ExecuteResult slow = runner.Execute("sleeper", {});
  EXPECT_EQ(slow.limitHit, ToolLimitHit::kWallClock);
  // 100 ms + 2 * 100 ms = 300 ms, printed as 0.3 s.
  EXPECT_EQ(slow.err.Text(), "sleeper stopped: over its wall-clock limit of 0.3 s");
  EXPECT_FALSE(slow.exitedZero);

  // The base is raised far above the CPU limit of 1 s, so that the CPU limit is reached first. The
  // earlier runner holds its own copy of the limits and is not affected.
  limits.wallBase = std::chrono::seconds(60);
  ExecuteResult busy = ToolRunner(folder.path(), limits, nullptr).Execute("spinner", {});
  EXPECT_EQ(busy.limitHit, ToolLimitHit::kCpu);
  EXPECT_EQ(busy.err.Text(), "spinner stopped: over its CPU limit of 1 s");
}

// A tool that writes its image to standard output and a warning to standard error: the log
// line carries a short printable excerpt of the image, never its bytes.
TEST(ExecuteTest, LogsOnlyAShortPrintableExcerptOfStandardOutput) {
  // The escape \xe0 ends before "J", which is not a hex digit, so this is four raw bytes followed
  // by four letters. With the 5000 zero bytes added next, the image is 5008 bytes long.
  std::string image = "\xff\xd8\xff\xe0JFIF";
  image += std::string(5000, '\0');
  FakeToolFolder folder;
  folder.Add("tool", {image, "Corrupt JPEG data", 0, {}});
  OutputCapture capture;
  ExecuteResult r = folder.runner().Execute("tool", {});
  EXPECT_EQ(Text(r.output), image);
  EXPECT_EQ(r.err.Text(), "Corrupt JPEG data");
  const std::string log = All(capture);
  // The log keeps the first 120 bytes: four unprintable ones shown as dots, "JFIF", and 120 - 8 =
  // 112 zero bytes shown as dots. The full length follows because the rest was cut.
  const std::string excerpt =
      "...."
      "JFIF" +
      std::string(112, '.') + "... (5008 bytes)";
  EXPECT_NE(log.find(" \x1b[31mstd\x1b[0m=" + excerpt + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find('\0'), std::string::npos);
  // A generous bound on the whole line; the 5008 bytes of the image, if logged, would exceed it
  // many times over.
  EXPECT_LT(log.size(), 400u);
}

TEST(ExecuteTest, PassesArgumentsUnchangedAndRunsInTheToolFolder) {
  FakeToolFolder folder;
  testing::RecordingTool& tool = folder.Add("cjpeg-mod");
  // A shell would drop the empty argument, split "a b" if it were unquoted, and act on "$X;|&*".
  // Equality below shows that each argument arrives as its own unchanged entry.
  const std::vector<std::string> args = {"-quality", "55", "", "a b", "$X;|&*", "--x=\"y\""};
  ASSERT_TRUE(folder.runner().Execute("cjpeg-mod", args).err.ok());
  const std::vector<testing::ToolCall> calls = tool.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, args);
  EXPECT_EQ(calls[0].cwd, folder.path());
}

TEST(ExecuteTest, JoinsAndCleansTheToolFolderPath) {
  FakeToolFolder folder;
  testing::RecordingTool& tool = folder.Add("advpng");
  // The subfolder must really exist. The tool's path is cleaned as text, but the runner passes the
  // folder uncleaned as the working folder, and the system can follow "sub/.." only through a real
  // directory.
  std::filesystem::create_directory(folder.path() + "/sub");
  ExecuteResult r = ToolRunner(folder.path() + "//sub/../").Execute("advpng", {"x"});
  EXPECT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(tool.Args(), (std::vector<std::vector<std::string>>{{"x"}}));
}

TEST(ExecuteTest, MissingToolGivesTheStartErrorAndOneLogLine) {
  FakeToolFolder folder;
  OutputCapture capture;
  ExecuteResult r = folder.runner().Execute("no-such-tool", {"-v"});
  EXPECT_TRUE(r.output.empty());
  EXPECT_FALSE(r.exitedZero);
  const std::string path = folder.path() + "/no-such-tool";
  EXPECT_EQ(r.err.Text(), path + ": No such file or directory");
  const std::string log = All(capture);
  EXPECT_EQ(Count(log, "[cmd] "), 1u) << log;
  // The path appears twice: once from the "[cmd] <path>: " prefix and once because the start
  // error's own text begins with it.
  EXPECT_NE(log.find("[cmd] " + path + ": " + path + ": No such file or directory"),
            std::string::npos)
      << log;

  // A tool folder that does not exist fails the same way.
  EXPECT_NE(ToolRunner(folder.path() + "/missing-folder")
                .Execute("no-such-tool", {})
                .err.Text()
                .find("No such file or directory"),
            std::string::npos);
}

TEST(ExecuteTest, EmptyToolFolderSearchesTheProgramPathAndKeepsTheWorkingFolder) {
  testing::TempDir onPath;
  testing::RecordingTool tool(onPath.path(), "core-test-tool-on-path", {"found", "", 0, {}});
  // Copied into a string because setenv may invalidate the pointer that getenv returned, and the
  // old value is needed again to restore it.
  const std::string oldPath = getenv("PATH");
  setenv("PATH", (onPath.path() + ":" + oldPath).c_str(), 1);
  ExecuteResult r = ToolRunner("").Execute("core-test-tool-on-path", {"a"});
  // Restored right after the run, before any expectation can end the test early and leave the
  // changed PATH to later tests.
  setenv("PATH", oldPath.c_str(), 1);

  EXPECT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(Text(r.output), "found");
  const std::vector<testing::ToolCall> calls = tool.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // With no tool folder there is nothing to change into, so the tool sees the test process's own
  // working folder.
  EXPECT_EQ(calls[0].cwd, std::filesystem::current_path().string());
}

// A runner whose token is cancelled starts no tool, and stops one that runs; a runner of the
// same folder without the token runs tools as before.
TEST(ExecuteTest, CancelledWorkStopsItsToolOrNeverStartsIt) {
  FakeToolFolder folder;
  OutputCapture capture;
  testing::RecordingTool& tool = folder.Add("gifsicle");
  const std::string started = folder.path() + "/started";
  {
    // The inner block closes the script before it is made executable and run. The script creates
    // the marker file first, so the marker's existence proves that the tool is already running.
    std::ofstream script(folder.path() + "/advpng");
    script << "#!/bin/sh\ntouch '" << started << "'\nexec sleep 60\n";
  }
  ::chmod((folder.path() + "/advpng").c_str(), 0755);
  util::CancelToken cancel;
  const ToolRunner cancellable = folder.runner(&cancel);
  EXPECT_FALSE(cancellable.Cancelled());
  // Cancelling from a second thread is needed because Execute blocks this one. Waiting for the
  // marker makes sure a running tool is stopped, not one that has yet to start.
  std::thread client([&] {
    while (!std::filesystem::exists(started)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cancel.Cancel();
  });
  ExecuteResult running = cancellable.Execute("advpng", {});
  client.join();
  EXPECT_TRUE(running.err == util::CancelledError()) << running.err.Text();
  EXPECT_FALSE(running.exitedZero);
  EXPECT_TRUE(cancellable.Cancelled());
  // The token stays cancelled, so this run must end without starting gifsicle; the empty call list
  // below confirms it.
  EXPECT_TRUE(cancellable.Execute("gifsicle", {}).err == util::CancelledError());
  EXPECT_TRUE(tool.Calls().empty());
  EXPECT_TRUE(folder.runner().Execute("gifsicle", {}).err.ok());
  EXPECT_EQ(tool.Calls().size(), 1u);
  // One log line for each of the two cancelled runs; the successful run in between the checks adds
  // none.
  EXPECT_EQ(Count(All(capture), "cancelled: the caller has gone away"), 2u);
}

TEST(ExecuteTest, ToolWritingMegabytesToBothStreams) {
  FakeToolFolder folder;
  // 3 MiB and 2 MiB are far more than a pipe buffers. If one stream were read to its end before
  // the other, the tool would block on the full one and both sides would wait forever.
  const std::string out(3 << 20, 'o');
  const std::string err(2 << 20, 'e');
  folder.Add("gifsicle", {out, err, 0, {}});
  OutputCapture capture;  // the warning's log line carries both streams
  ExecuteResult r = folder.runner().Execute("gifsicle", {});
  EXPECT_EQ(Text(r.output), out);
  EXPECT_EQ(r.err.Text(), err);
}

TEST(ExecuteTest, ConcurrentRunsKeepTheirOwnOutput) {
  FakeToolFolder folder;
  const std::string script = folder.path() + "/echo";
  // Prints its first argument to both streams and exits with the second as its status, so any
  // mix-up between runs shows in the output and in the error.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\"\nprintf '%s' \"$1\" >&2\nexit $2\n";
  chmod(script.c_str(), 0755);
  OutputCapture capture;
  const ToolRunner runner = folder.runner();  // one runner, shared by every thread
  std::vector<std::thread> threads;
  threads.reserve(8);
  // One counter per thread, so no lock is needed; the comparison is made once, after all threads
  // are joined.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &mismatches, &runner] {
      for (int i = 0; i < 5; ++i) {
        // Unique for each run: thread 3 in its run 4 uses "304", so output from any other run
        // cannot match by chance.
        const std::string id = std::to_string(t * 100 + i);
        ExecuteResult r = runner.Execute("echo", {id, std::to_string(i % 2)});
        // Odd runs exit with status 1 and must lose their output but keep the id in the error.
        // Even runs exit with 0 and return the id as output and, from standard error, as the error
        // text as well.
        const std::string want = i % 2 ? "exit status 1|" + id : id;
        if (r.err.Text() != want || Text(r.output) != (i % 2 ? "" : id)) ++mismatches[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST(ResumeInWarningListTest, ClearsOnlyErrorsThatCarryAListedWarning) {
  const util::Error corrupt = util::Error::New("Corrupt JPEG data: 12 extraneous bytes");
  using List = std::vector<std::string_view>;
  struct Case {
    const char* name;
    util::Error err;
    List list;
    bool kept;
  };
  // `kept` says whether the error must survive the list. Matching is a plain case-sensitive
  // substring search in which one hit is enough, and an empty string is found in every text.
  const Case cases[] = {
      {"no error", {}, {"Corrupt JPEG data"}, false},
      {"listed prefix", corrupt, {"Corrupt JPEG data"}, false},
      {"other warning", corrupt, {"too many colors"}, true},
      {"second entry matches", corrupt, {"too many colors", "extraneous"}, false},
      {"case matters", corrupt, {"corrupt jpeg data"}, true},
      {"empty entry matches all", corrupt, {""}, false},
      {"empty list", corrupt, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::Error got = resumeInWarningList(c.err, c.list);
    if (c.kept) {
      EXPECT_TRUE(got == c.err);  // the very same error, not a copy of its text
    } else {
      EXPECT_TRUE(got.ok());
    }
  }
}

TEST(ResumeInWarningListTest, WarningsClearOnlyAfterACleanExit) {
  // "bytes" is a deliberately broad entry: it also occurs in messages of failed runs and in the
  // folder name used further down, where it must clear nothing.
  const std::vector<std::string_view> list = {"Corrupt JPEG data", "bytes"};
  struct Case {
    const char* name;
    ToolReply reply;
    const char* err;  // nullptr: cleared
  };
  // Both failing rows contain a listed warning, yet their status alone keeps the error. The last
  // row exits with 0 but matches no entry, so its text stays an error.
  const Case cases[] = {
      {"status 0 with a listed warning", {"x", "Corrupt JPEG data: premature end", 0, {}}, nullptr},
      {"status 2 with a listed warning",
       {"", "Corrupt JPEG data: premature end", 2, {}},
       "exit status 2|Corrupt JPEG data: premature end"},
      {"status 1 naming bytes", {"", "wrote 0 bytes", 1, {}}, "exit status 1|wrote 0 bytes"},
      {"status 0 with another warning", {"x", "odd", 0, {}}, "odd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeToolFolder folder;
    folder.Add("tool", c.reply);
    OutputCapture capture;
    util::Error err = resumeCleanExitWarnings(folder.runner().Execute("tool", {}), list);
    if (c.err == nullptr) {
      EXPECT_TRUE(err.ok()) << err.Text();
    } else {
      EXPECT_EQ(err.Text(), c.err);
    }
  }

  // A start error whose path happens to hold a listed word is no warning either.
  testing::TempDir dir;
  const std::string bytesFolder = dir.Path("bytes");
  std::filesystem::create_directory(bytesFolder);
  OutputCapture capture;
  // The error text contains "bytes" through the path, but exitedZero is false for a tool that
  // never started, so the list is not consulted.
  util::Error err = resumeCleanExitWarnings(ToolRunner(bytesFolder).Execute("missing", {}), list);
  EXPECT_EQ(err.Text(), bytesFolder + "/missing: No such file or directory");
}

}  // namespace
}  // namespace core::imaging
