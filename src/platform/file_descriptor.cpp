/*
 * Closes a descriptor and marks it -1 so that a repeated reset does nothing, and adds descriptor
 * flags to those already set.
 */
#include "platform/file_descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace kelbo::platform {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void setNonBlocking(const UniqueFd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

bool setCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace kelbo::platform
