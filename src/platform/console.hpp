#pragma once

#include <string_view>

namespace kelbo::platform {

// Each call is one write(2) (repeated only if the kernel takes part of it), unbuffered.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// As writeStdout, but returns false when standard output's reader has gone (EPIPE, which
// needs SIGPIPE ignored: see ignoreSigpipe); nothing written later can be read then.
bool writeStdoutUnlessClosed(std::string_view text);

// Whether standard error is a terminal (a person watching rather than a pipe or a file).
bool stderrIsTerminal();
bool stdoutIsTerminal();

}  // namespace kelbo::platform
