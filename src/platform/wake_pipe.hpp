#pragma once

#include "platform/file_descriptor.hpp"

namespace kelbo::platform {

// A pipe that one thread polls alongside its sockets and another writes to wake it. Portable
// where shutdown() of a listening socket does not interrupt a blocked accept().
class WakePipe {
 public:
  WakePipe();

  [[nodiscard]] bool valid() const noexcept { return read_end_.open() && write_end_.open(); }
  // The end to poll for readability.
  [[nodiscard]] int readEnd() const noexcept { return read_end_.get(); }
  // Stays woken for good: nothing ever drains the pipe.
  void wake() noexcept;

 private:
  UniqueFd read_end_;
  UniqueFd write_end_;
};

// How a wait for a socket ended.
enum class SocketWait { kReadable, kWoken, kFailed };

// Blocks until `socket` has something to read or a connection to accept, or until `wake` has
// been woken; a signal that interrupts the wait does not end it.
SocketWait waitForReadable(int socket, const WakePipe& wake);

// Wakes every thread blocked on a connected socket (read, write, wait) without freeing its
// descriptor under their feet; the owner still closes it. Does nothing for -1.
void interruptSocket(int socket);

}  // namespace kelbo::platform
