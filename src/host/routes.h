// The router's routes, in this order: GET "/image/:id/:type" (the previews, image_route.h),
// GET "/info", which answers {"ack":true} so the client can see that the process is up, the
// folder browser's listing GET "/fs/list" (folder_route.h; the home folder is read once, when
// the router is made) and the web page: GET "/" and
// GET "/app/:name" (web_route.h).
#pragma once

#include <memory>

#include "host/router.h"
#include "task/score_keeper.h"
#include "task/task_manager.h"

namespace core::host {

void Info(RouteContext& context);

// The router with every route, in registration order; the previews are of `manager`'s
// images, their difference maps from `scores` (none without it), and both must outlive the
// router.
std::unique_ptr<Router> MakeRouter(task::taskManager& manager, bool debug,
                                   task::ScoreKeeper* scores = nullptr);

}  // namespace core::host
