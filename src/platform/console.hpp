#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace kelbo::platform {

// Each call is one write(2) (repeated only if the kernel takes part of it), unbuffered.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// As writeStdout, but returns false when standard output's reader has gone (EPIPE, which
// needs SIGPIPE ignored: see ignoreSigpipe); nothing written later can be read then.
bool writeStdoutUnlessClosed(std::string_view text);

// Tells whether writing `size` bytes to standard output now would return without waiting for
// its reader: always when standard output is a file (decided once, here); for a pipe, socket or
// terminal, when it has room and `size` is at most PIPE_BUF, or when its reader has gone (the
// write fails at once).
std::function<bool(std::size_t)> stdoutReadiness();

// Whether standard error is a terminal (a person watching rather than a pipe or a file).
bool stderrIsTerminal();
bool stdoutIsTerminal();

}  // namespace kelbo::platform
