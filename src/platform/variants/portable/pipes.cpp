// Pipes with POSIX calls alone, as macOS offers them. Close-on-exec is set just after the pipe
// is made: a program started by another thread in between may inherit the ends, and then a
// reader waits for that program to end before it sees the end of the data.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_descriptor.hpp"

namespace kelbo::platform {

Result<Pipe> openPipe() {
  int ends[2];
  if (::pipe(ends) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
  Pipe pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
  if (!setCloseOnExec(pipe.read_end.get()) || !setCloseOnExec(pipe.write_end.get())) {
    return Error(std::string("pipe: ") + std::strerror(errno));
  }
  return pipe;
}

// The buffer size is the system's own choice.
void requestPipeCapacity(const UniqueFd& /*end*/, int /*capacity*/) {}

ssize_t movePipeBytes(const UniqueFd& /*from*/, const UniqueFd& /*to*/, std::size_t /*limit*/) {
  errno = ENOSYS;
  return -1;
}

}  // namespace kelbo::platform
