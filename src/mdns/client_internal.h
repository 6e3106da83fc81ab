// Starting a client on any transport: Client::create uses the real one, tests a fake.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "mdns/client.h"
#include "mdns/engine.h"

namespace nl::mdns::detail {

using InterfaceLister = std::function<Result<std::vector<net::NetworkInterface>>()>;
ClientResult<std::shared_ptr<Client>> start_client(std::unique_ptr<net::Transport> transport,
                                                   InterfaceLister list_interfaces,
                                                   EngineOptions options = {},
                                                   MonotonicClock clock = Clock::now);

}  // namespace nl::mdns::detail
