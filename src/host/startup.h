// Process start: initialisation in dependency order, then the settings from the environment
// and the command line, the start-up lines, and the server on 127.0.0.1. Called from main
// only, on the main thread.
#pragma once

#include <memory>
#include <string>

#include "rpc/rpc_service.h"
#include "util/error.h"

namespace core::host {

// What process initialisation makes. One instance, living for the process.
struct Process {
  std::unique_ptr<rpc::RpcService> service;
};

// Runs the initialisation steps in their order, before the command line is read; none of
// them reads the settings. Returns the one Process.
Process& InitProcess();

// Builds the gRPC-Web server around the RpcService, the router and the front handler, and
// serves on `address`. Returns only when serving fails, with the listener's error.
util::Error StartServer(Process& process, const std::string& address, bool debug);

// The whole program: exit status 2 on a command-line error; otherwise it serves until killed,
// or ends with a fatal line and status 1 when the listener fails.
int Main(int argc, char** argv);

}  // namespace core::host
