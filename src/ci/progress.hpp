#pragma once

#include <string_view>

// A one-line status on standard error that is redrawn in place, shown only to a person at a
// terminal: for pipes, files and programs it writes nothing at all.
namespace kelbo::ci {

class Progress {
 public:
  // Shown when standard error is a terminal.
  Progress();
  explicit Progress(bool shown) : shown_(shown) {}
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Replaces the status line.
  void show(std::string_view text);
  // Removes it, so that ordinary output starts on a clean line.
  void clear();

 private:
  bool shown_;
  bool drawn_ = false;
};

}  // namespace kelbo::ci
