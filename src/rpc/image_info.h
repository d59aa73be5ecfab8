// The wire description of one imported image (TaskImageInfo), shared by every call that
// names images. The path passes the UTF-8 repair (file names need not be UTF-8); the
// compressed size is set only while the image is compressed. Callable from any thread.
#pragma once

#include "rpc.pb.h"
#include "task/task_image.h"

namespace core::rpc {

void FillImageInfo(const task::TaskImage& image, TaskImageInfo* info);

}  // namespace core::rpc
