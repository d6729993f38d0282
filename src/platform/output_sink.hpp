#pragma once

#include <string_view>

#include "base/result.hpp"

namespace kelbo::platform {

// Where a stream of output goes, piece by piece as it is produced, so that nothing has to
// be held whole. Filters (a tail of the last lines, say) wrap another sink.
class OutputSink {
 public:
  virtual ~OutputSink() = default;

  // Takes the next piece, in order; an error stops whatever produces the stream.
  virtual Status write(std::string_view bytes) = 0;

  // A descriptor that may receive the stream unchanged in place of write(), so a child
  // process can write there itself and no byte is copied through us; -1 when the sink must
  // see the bytes.
  [[nodiscard]] virtual int passThroughDescriptor() const { return -1; }
};

// Writes everything to an open file descriptor (standard output, a file); accepts pass-through.
// A failed write reads "writing output: <reason>".
class DescriptorSink final : public OutputSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  Status write(std::string_view bytes) override;
  [[nodiscard]] int passThroughDescriptor() const override { return fd_; }

 private:
  int fd_;
};

// Standard output as a sink.
DescriptorSink standardOutputSink();

}  // namespace kelbo::platform
