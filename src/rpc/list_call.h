// The List call: every image the task manager holds, in ascending id order, with its state,
// the text of its last failure, the output of its compression and whether that replaced the
// original, plus the id of this run of the process, so that a client that reconnects can
// tell a restarted process (whose ids begin again) from the one it knew. Texts built from
// paths and errors pass the UTF-8 repair. Callable from any thread; waits for no compression.
#pragma once

#include <string>

#include "rpc.pb.h"
#include "task/task_manager.h"

namespace core::rpc {

ListResponse ListCall(task::taskManager& manager, const std::string& instanceId);

}  // namespace core::rpc
