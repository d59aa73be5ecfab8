// The task calls of Service over one task manager: Compress, Restore and Remove queue or
// change images and answer at once; CompressSync compresses one file on the calling thread,
// outside the manager's queue and its limit; Include imports files and folders and streams
// the progress of the walk. Absent options count as empty options. Every text built from a
// file path for a message passes the UTF-8 repair (file names need not be UTF-8), while the
// images keep their real paths. Callable from any thread, several calls at once.
#pragma once

#include <chrono>

#include "engine/busy_paths.h"
#include "imaging/execute.h"
#include "rpc.pb.h"
#include "rpc/grpc_web_call.h"
#include "rpc/options_wire.h"
#include "task/task_manager.h"
#include "util/error.h"
#include "util/temp_record.h"

namespace core::rpc {

// Each prints "<Name> <request in the compact text form>" on standard output, hands the ids
// (and options, completed by `defaults`) to the manager and answers success true. Unknown ids
// are passed over.
SuccessResponse CompressCall(task::taskManager& manager, const CompressRequest& request,
                             const OptionDefaults& defaults = {});
SuccessResponse RestoreCall(task::taskManager& manager, const IdsRequest& request);
SuccessResponse RemoveCall(task::taskManager& manager, const IdsRequest& request);

// The pipeline's synchronous compression with the request's options completed by `defaults`,
// its temporaries recorded with `records`, its input registered in `paths`; its error, text
// unchanged, ends the call.
util::Result<CompressSyncResponse> CompressSyncCall(const imaging::ToolRunner& tools,
                                                    const util::TempRecords& records,
                                                    engine::PathRegistry& paths,
                                                    const CompressSyncRequest& request,
                                                    const OptionDefaults& defaults = {});

// Runs the manager's Include. While it walks, a progress message (the number of image files
// seen so far, new or not, and the last name) goes out every `period` from a thread of its
// own; after the walk, and once that thread has ended, one final message with done true,
// the number of new images and the new images sorted by path. Failed sends are ignored and
// the import still runs to its end. Always returns no error.
util::Error IncludeCall(task::taskManager& manager, const IncludeRequest& request,
                        ServerStream<IncludeProgressResponse>& stream,
                        std::chrono::milliseconds period = std::chrono::milliseconds(50));

}  // namespace core::rpc
