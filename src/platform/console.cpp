#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>

namespace kelbo::platform {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nobody left to tell: the stream is gone
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace kelbo::platform
