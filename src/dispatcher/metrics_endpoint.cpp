/*
 * Answers a GET with a metrics page built afresh from the process facts, the current state gauges
 * and the dispatcher's counters; other methods get 405 before any figure is read.
 */
#include "dispatcher/metrics_endpoint.hpp"

#include "base/deployment.hpp"
#include "base/metrics.hpp"
#include "platform/resident_memory.hpp"

namespace kelbo::dispatcher {

net::ServerResponse HandleMetrics(Dispatcher& dispatcher, const net::ServerRequest& request) {
  if (request.method != "GET") return net::plainTextError(405, "method not allowed");
  const ProcessFacts process{deployment::kVersion, dispatcher.startedAt(),
                             platform::residentMemoryBytes()};
  net::ServerResponse response;
  response.headers = {{"Content-Type", metrics::TextExposition::kContentType}};
  response.body = dispatcher.metrics().exposition(dispatcher.stateGauges(), process);
  return response;
}

}  // namespace kelbo::dispatcher
