/*
 * Lets one thread end another's blocking wait on a socket, either by a byte in a pipe that is
 * polled next to the socket or by shutting the socket itself down.
 */
#include "platform/wake_pipe.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace kelbo::platform {

WakePipe::WakePipe() {
  Result<Pipe> pipe = openPipe();
  if (!pipe) return;
  setNonBlocking(pipe->read_end);
  // Non-blocking, so that wake() on a full pipe fails at once instead of holding up its caller.
  setNonBlocking(pipe->write_end);
  read_end_ = std::move(pipe->read_end);
  write_end_ = std::move(pipe->write_end);
}

void WakePipe::wake() noexcept {
  // One byte keeps the pipe readable; a full pipe is just as good.
  if (write_end_.open()) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(write_end_.get(), &byte, 1);
  }
}

SocketWait waitForReadable(int socket, const WakePipe& wake) {
  std::array<pollfd, 2> watched{};
  watched[0] = {socket, POLLIN, 0};
  watched[1] = {wake.readEnd(), POLLIN, 0};
  for (;;) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return SocketWait::kFailed;
    }
    // Tested first, so a wake wins even when the socket is ready too.
    if ((watched[1].revents & POLLIN) != 0) return SocketWait::kWoken;
    if (watched[0].revents != 0) return SocketWait::kReadable;
  }
}

void interruptSocket(int socket) {
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

}  // namespace kelbo::platform
