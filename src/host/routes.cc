/*
 * Binds each served path to its handler on a new Router, which the caller then owns; handlers that
 * need outside state get it from their lambda's captures.
 */
#include "host/routes.h"

#include "host/folder_route.h"
#include "host/image_route.h"
#include "host/web_route.h"

namespace core::host {

void Info(RouteContext& context) {
  context.response = {
      200, {{"Content-Type", "application/json; charset=utf-8"}}, R"({"ack":true})"};
}

std::unique_ptr<Router> MakeRouter(task::taskManager& manager, bool debug,
                                   task::ScoreKeeper* scores) {
  auto router = std::make_unique<Router>(debug);
  // The manager is captured by reference and `scores` as a plain pointer that may be null, so the
  // router keeps neither alive.
  router->Get("/image/:id/:type",
              [&manager, scores](RouteContext& context) { Image(manager, context, scores); });
  router->Get("/info", Info);
  router->Get("/fs/list",
              [home = HomeFolder()](RouteContext& context) { FolderList(home, context); });
  router->Get("/", Page);
  router->Get("/app/:name", AppAsset);
  return router;
}

}  // namespace core::host
