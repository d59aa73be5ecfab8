// The router's routes: GET "/info" answers {"ack":true} so the client can see that the process
// is up. The preview route "/image/:id/:type" joins it with the image endpoint.
#pragma once

#include <memory>

#include "host/router.h"

namespace core::host {

void Info(RouteContext& context);

// The router with every route, in registration order.
std::unique_ptr<Router> MakeRouter(bool debug);

}  // namespace core::host
