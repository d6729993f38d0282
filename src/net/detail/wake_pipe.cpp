#include "net/detail/wake_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace kelbo::net::detail {
namespace {

void setFlags(int descriptor) {
  ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
}

}  // namespace

WakePipe::WakePipe() {
  int ends[2] = {-1, -1};
  if (::pipe(ends) != 0) return;
  read_end_ = ends[0];
  write_end_ = ends[1];
  setFlags(read_end_);
  setFlags(write_end_);
}

WakePipe::~WakePipe() {
  if (read_end_ >= 0) ::close(read_end_);
  if (write_end_ >= 0) ::close(write_end_);
}

void WakePipe::wake() noexcept {
  // Nothing ever drains the pipe: one byte keeps it readable, a full pipe is just as good.
  if (write_end_ >= 0) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(write_end_, &byte, 1);
  }
}

}  // namespace kelbo::net::detail
