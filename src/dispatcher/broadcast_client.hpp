#pragma once

#include <cstdint>
#include <string>

#include "base/deployment.hpp"
#include "base/result.hpp"

namespace kelbo::dispatcher {

// The flags of `dispatcher broadcast`.
struct BroadcastOptions {
  std::int64_t dispatcher_port = deployment::kDefaultDispatcherPort;
  std::string message;
  std::string event;
};

// `dispatcher broadcast`: posts the broadcast request to the dispatcher on 127.0.0.1 and
// prints its reply, trimmed, on one line.
Status sendBroadcast(const BroadcastOptions& options);

}  // namespace kelbo::dispatcher
