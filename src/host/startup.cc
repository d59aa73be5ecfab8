#include "host/startup.h"

#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/error_kinds.h"
#include "host/assets.h"
#include "host/flags.h"
#include "host/front_handler.h"
#include "host/http_server.h"
#include "host/routes.h"
#include "platform/open_files.h"
#include "rpc.pb.h"
#include "rpc/grpc_web_server.h"
#include "task/cache_access.h"
#include "task/task_manager.h"
#include "util/log.h"

namespace core::host {
namespace {

// The protobuf runtime reports refused input (a string that is not UTF-8) through its own
// log; such a call already ends with a status, so the report is only a warning here.
void ProtobufLog(google::protobuf::LogLevel level, const char* file, int line,
                 const std::string& message) {
  if (level == google::protobuf::LOGLEVEL_INFO) {
    util::LogDebug("protobuf {}:{}: {}", file, line, message);
  } else {
    util::LogWarn("protobuf {}:{}: {}", file, line, message);
  }
}

void RegisterWireSchema() {
  GOOGLE_PROTOBUF_VERIFY_VERSION;
  google::protobuf::SetLogHandler(ProtobufLog);
  // The generated code registers its types when the program loads; asking for the service
  // makes a schema that failed to register stop the process here, not at the first call.
  if (EmptyRequest::descriptor()->file()->FindServiceByName("Service") == nullptr) {
    std::fputs("wire schema: service Service is missing\n", stderr);
    std::exit(1);
  }
}

void LogStartupLines(bool debug, const Flags& flags) {
  util::LogInfo("Debug: {}", debug);
  util::LogInfo("CacheDir: {}", flags.cacheDir);
  util::LogInfo("BinDir: {}", flags.binDir);
  util::LogInfo("Server Starting...");
  util::LogInfo("port={}", flags.port);
}

}  // namespace

Process& InitProcess(std::shared_ptr<engine::PathRegistry> paths) {
  static Process* process = new Process();  // lives for the process, as its threads do
  process->paths = std::move(paths);
  // In dependency order:
  // 0. The engine's error kinds are created.
  engine::InitErrorKinds();
  // 1. The wire schema's types are registered.
  RegisterWireSchema();
  // 2. The embedded asset table is built.
  InitAssets();
  return *process;
}

void StartServices(Process& process, const Flags& flags) {
  // The manager hands its events over on compression threads, never under its lock; an event
  // only queues its message for each open progress stream.
  process.progress = std::make_unique<rpc::ProgressEvents>();
  process.manager = std::make_unique<task::taskManager>(task::ManagerConfig{
      .folders = {.binDir = flags.binDir,
                  .cacheDir = flags.cacheDir,
                  .toolLimits = flags.limits.tools},
      .paths = process.paths,
      .parallelism = task::ParallelLimit(std::thread::hardware_concurrency()),
      .listener = process.progress.get(),
      .compressTimeout = flags.limits.compressTimeout,
  });
  process.scores =
      std::make_unique<task::ScoreKeeper>(*process.manager, flags.scoreLimit * 1'000'000);
  process.service = std::make_unique<rpc::RpcService>(
      *process.manager, *process.progress, process.paths,
      rpc::OptionDefaults{.keepDates = flags.keepDates}, process.scores.get());
}

util::Error StartServer(Process& process, const std::string& address, bool debug) {
  // All three live for the process: connection threads use them until it ends.
  static auto* rpcServer = new rpc::GrpcWebServer(process.service->Methods());
  static auto* router = MakeRouter(*process.manager, debug, process.scores.get()).release();
  static auto* front = new FrontHandler(rpcServer, router);
  // Every connection holds a descriptor; tools and files need the rest.
  ServerLimits limits;
  limits.maxConnections = ConnectionCap(platform::RaiseOpenFileLimit());
  return ServeLoopback(address, *front, limits);
}

int Main(int argc, char** argv, std::shared_ptr<engine::PathRegistry> paths) {
  // A client that leaves mid-response must not end the process; writes report it instead.
  std::signal(SIGPIPE, SIG_IGN);
  Process& process = InitProcess(std::move(paths));

  util::ResetLogClock();
  const char* debugValue = std::getenv("kvz_debug");
  const bool debug = debugValue != nullptr && debugValue[0] != '\0';
  util::SetLogLevel(debug ? util::LogLevel::kDebug : util::LogLevel::kInfo);

  std::vector<std::string_view> args(argv + 1, argv + argc);
  FlagsResult parsed = ParseFlags(args);
  if (parsed.helpRequested || !parsed.error.empty()) {
    if (!parsed.error.empty()) std::fprintf(stderr, "%s\n", parsed.error.c_str());
    std::fputs(FlagUsage(argc > 0 ? argv[0] : "core").c_str(), stderr);
    return 2;
  }
  // A cache folder given explicitly must be this account's; the cache's own folders that are
  // not (a user's own "backup" folder in the working folder, a link) are left alone, named
  // here, and fail the compressions that need them. An earlier version's are made private.
  const task::CacheAccess cache(parsed.flags.cacheDir);
  if (util::Error err = cache.CheckOwner()) util::LogFatal("{}", err.Text());
  for (const util::Error& refused : cache.CheckExisting()) util::LogWarn("{}", refused.Text());
  // What a killed run of the server or the command line left beside the user's files goes
  // before this process makes temporaries of its own.
  cache.Records(task::CacheAccess::Missing::kLeave).RemoveLeftovers();
  StartServices(process, parsed.flags);

  // Runs beside the server start, so its lines may come before or after the listener opens;
  // it ends after five lines and is not joined.
  std::thread(LogStartupLines, debug, parsed.flags).detach();

  util::Error err = StartServer(process, fmt::format("127.0.0.1:{}", parsed.flags.port), debug);
  util::LogFatal("{}", err.Text());
}

}  // namespace core::host
