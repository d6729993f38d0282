/*
 * Writes each piece in full to a descriptor that it borrows and does not close.
 */
#include "platform/output_sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kelbo::platform {

Status DescriptorSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("writing output: ") + std::strerror(errno));
    }
    // If 4 of 10 bytes were taken, the next pass offers the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return success();
}

DescriptorSink standardOutputSink() { return DescriptorSink(STDOUT_FILENO); }

}  // namespace kelbo::platform
