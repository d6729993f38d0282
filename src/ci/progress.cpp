/*
 * Draws and erases the status line, remembering in drawn_ whether there is anything to erase.
 */
#include "ci/progress.hpp"

#include <string>

#include "platform/console.hpp"

namespace kelbo::ci {
namespace {

// The carriage return goes back to the first column, and the escape sequence erases to the line's
// end.
constexpr std::string_view kEraseLine = "\r\x1b[K";

}  // namespace

Progress::Progress() : Progress(platform::stderrIsTerminal()) {}

Progress::~Progress() { clear(); }

void Progress::show(std::string_view text) {
  if (!shown_) return;
  platform::writeStderr(std::string(kEraseLine) + std::string(text));
  drawn_ = true;
}

void Progress::clear() {
  if (!drawn_) return;
  platform::writeStderr(kEraseLine);
  drawn_ = false;
}

}  // namespace kelbo::ci
