// Pipes with the calls Linux adds: close-on-exec set atomically, a buffer size to choose, and
// bytes moved from pipe to pipe without a copy.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_descriptor.hpp"

namespace kelbo::platform {

Result<Pipe> openPipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

void requestPipeCapacity(const UniqueFd& end, int capacity) {
  ::fcntl(end.get(), F_SETPIPE_SZ, capacity);
}

ssize_t movePipeBytes(const UniqueFd& from, const UniqueFd& to, std::size_t limit) {
  return ::splice(from.get(), nullptr, to.get(), nullptr, limit, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
}

}  // namespace kelbo::platform
