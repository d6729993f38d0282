#include "platform/console.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace kelbo::platform {
namespace {

// Returns false when the stream's reader has gone (EPIPE); other failures are dropped too,
// there being nobody left to tell.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno != EPIPE;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

void writeStdout(std::string_view text) { (void)writeAll(STDOUT_FILENO, text); }
void writeStderr(std::string_view text) { (void)writeAll(STDERR_FILENO, text); }

bool writeStdoutUnlessClosed(std::string_view text) { return writeAll(STDOUT_FILENO, text); }

std::function<bool(std::size_t)> stdoutReadiness() {
  struct stat status {};
  if (::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode)) {
    return [](std::size_t) { return true; };
  }
  return [](std::size_t size) {
    if (size > PIPE_BUF) return false;
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&output, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && (output.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
  };
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace kelbo::platform
