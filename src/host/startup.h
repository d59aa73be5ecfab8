// Process start: initialisation in dependency order, then the settings from the environment
// and the command line, the start-up lines, and the server on 127.0.0.1. Called from main
// only, on the main thread.
#pragma once

#include <memory>
#include <string>

#include "engine/busy_paths.h"
#include "host/flags.h"
#include "rpc/progress_events.h"
#include "rpc/rpc_service.h"
#include "task/score_keeper.h"
#include "task/task_manager.h"
#include "util/error.h"

namespace core::host {

// What start-up makes. One instance, living for the process, as its threads do.
struct Process {
  // The files the process works on, made by main and shared by the manager's images and the
  // synchronous compressions.
  std::shared_ptr<engine::PathRegistry> paths;
  std::unique_ptr<rpc::ProgressEvents> progress;  // listens to the manager
  std::unique_ptr<task::taskManager> manager;
  std::unique_ptr<task::ScoreKeeper> scores;  // over the manager
  std::unique_ptr<rpc::RpcService> service;   // over the manager and the progress events
};

// Runs the initialisation steps that need no setting, in their order, before the command
// line is read. Returns the one Process, with `paths` and still without its services.
Process& InitProcess(std::shared_ptr<engine::PathRegistry> paths);

// Makes the progress events, the task manager (with the tool and cache folders of `flags`,
// the limit for this machine's processors and the progress events as its listener, its worker
// loop started), the score keeper over the manager (with the scoring limit of `flags`) and the
// RPC service over them. Once, after the command line is read.
void StartServices(Process& process, const Flags& flags);

// Builds the gRPC-Web server around the RpcService, the router (over the process's manager)
// and the front handler, and serves on `address`. Returns only when serving fails, with the
// listener's error.
util::Error StartServer(Process& process, const std::string& address, bool debug);

// The whole program: exit status 2 on a command-line error; otherwise it serves until killed,
// or ends with a fatal line and status 1 when the listener fails. `paths` is the process's
// registry of the files it works on (not null).
int Main(int argc, char** argv, std::shared_ptr<engine::PathRegistry> paths);

}  // namespace core::host
