#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "base/guarded.hpp"

namespace kelbo::net::detail {

class ServerConnection;

// Closes at once; a request in progress is cut off. On the event loop only.
void closeConnection(ServerConnection& connection);

// Where a connection is in its request cycle, as far as making room and stopping care.
enum class ConnectionPhase {
  kIdle,  // no byte of its next (or first) request yet, or closing after its last reply
  kHead,  // a request head has begun and is not complete
  kBusy,  // reading a body, running a handler or writing a reply
};

// A server's open connections, oldest first, and whether it is stopping. The event loop adds,
// moves and closes connections; workers ask whether one is still open; a graceful shutdown
// waits here for the last to end. Closing happens outside the lock: a connection that closes
// removes itself.
class ConnectionRegistry {
 public:
  // The new connection's id, or nothing once the server is stopping.
  std::optional<std::uint64_t> add(std::weak_ptr<ServerConnection> connection);
  void setPhase(std::uint64_t id, ConnectionPhase phase);
  void remove(std::uint64_t id);
  [[nodiscard]] bool isOpen(std::uint64_t id);
  [[nodiscard]] std::size_t size();

  void beginStopping();
  [[nodiscard]] bool stopping();

  // Closes the connection opened first among those still waiting for a request head; returns
  // whether there was one.
  bool closeOldestAwaitingHead();
  // Closes the connections that have not begun a request.
  void closeIdle();
  void closeAll();

  // Waits until no connection is open or `deadline` passes; returns whether none is.
  bool waitUntilEmpty(std::chrono::steady_clock::time_point deadline);

 private:
  struct Entry {
    std::weak_ptr<ServerConnection> connection;
    ConnectionPhase phase = ConnectionPhase::kIdle;
  };
  struct State {
    bool stopping = false;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, Entry> open;  // by id, so oldest first
  };

  template <typename Chosen>
  void closeWhere(Chosen chosen);

  Guarded<State> state_;
  std::condition_variable emptied_;
};

}  // namespace kelbo::net::detail
