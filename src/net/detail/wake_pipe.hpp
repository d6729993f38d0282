#pragma once

namespace kelbo::net::detail {

// A pipe that one thread polls alongside its sockets and another writes to wake it. Portable
// where shutdown() of a listening socket does not interrupt a blocked accept().
class WakePipe {
 public:
  WakePipe();
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  // The end to poll for readability; stays readable once wake() has been called.
  [[nodiscard]] int readEnd() const noexcept { return read_end_; }
  [[nodiscard]] bool valid() const noexcept { return read_end_ >= 0 && write_end_ >= 0; }
  void wake() noexcept;

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

}  // namespace kelbo::net::detail
