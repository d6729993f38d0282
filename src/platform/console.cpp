#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>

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

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace kelbo::platform
