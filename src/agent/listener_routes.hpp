#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "agent/notification_printer.hpp"
#include "agent/pending_list.hpp"
#include "net/http_server.hpp"

namespace kelbo::agent {

// Largest notification body the listener accepts; a longer one is refused with 413 and is
// neither stored nor printed.
inline constexpr std::size_t kMaxNotificationBytes = std::size_t{1} << 20;

// What the listener's routes share. The slot name is fixed before serving starts.
struct ListenerState {
  explicit ListenerState(std::string slot_name) : slot(std::move(slot_name)) {}
  ListenerState(std::string slot_name, NotificationPrinter::Sink sink)
      : printer(std::move(sink)), slot(std::move(slot_name)) {}
  ListenerState(std::string slot_name, NotificationPrinter::CheckedSink sink)
      : printer(std::move(sink)), slot(std::move(slot_name)) {}

  PendingList pending;
  NotificationPrinter printer;
  const std::string slot;
  // This run's instance id, sent with every /healthz reply; empty sends none. Set before
  // serving starts.
  std::string instance;
  // Called by every request that finds the printer's reader gone; set before serving starts.
  std::function<void()> on_reader_gone;
};

// POST stores the body, then prints its WAKEUP line, then answers 200 with no body. A full
// pending list answers 503 "pending list full" and neither stores nor prints; a reader gone
// answers 503 "standard output closed".
net::ServerResponse serveWakeup(ListenerState& state, const net::ServerRequest& request);
// GET hands over everything pending as a JSON array, oldest first.
net::ServerResponse servePending(ListenerState& state, const net::ServerRequest& request);
// Any method: the health reply naming the slot, or 200 with no body when there is no slot;
// either carries the instance header when the state has an instance.
net::ServerResponse serveHealthz(const ListenerState& state, const net::ServerRequest& request);

// The routes /wakeup, /pending and /healthz over `state`, which must outlive the server.
std::vector<net::Route> listenerRoutes(ListenerState& state);

}  // namespace kelbo::agent
