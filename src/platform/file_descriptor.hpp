#pragma once

#include <sys/types.h>

#include <cstddef>
#include <utility>

#include "base/result.hpp"

namespace kelbo::platform {

// Owns one open file descriptor and closes it when it goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool open() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// A pipe whose ends are closed in every program this process starts. Fails with "pipe: <cause>".
Result<Pipe> openPipe();

// Asks for a pipe buffer of `capacity` bytes where the system lets a program choose; a hint
// that may be ignored.
void requestPipeCapacity(const UniqueFd& end, int capacity);

// Moves up to `limit` bytes from the pipe `from` to the pipe `to` inside the system, without
// copying them through this process, and without waiting. Returns the bytes moved, 0 at the
// end of the input, or -1 with errno set: EAGAIN when `from` is empty or `to` is full, ENOSYS
// where the system has no such call (the caller then reads and writes the bytes itself).
ssize_t movePipeBytes(const UniqueFd& from, const UniqueFd& to, std::size_t limit);

void setNonBlocking(const UniqueFd& fd);

// Keeps `fd` (owned elsewhere, e.g. by a socket object) out of the programs this process
// starts. Returns whether the system took the flag.
bool setCloseOnExec(int fd);

}  // namespace kelbo::platform
