#pragma once

namespace kelbo::platform {

// Makes a write to a connection the peer has closed fail with EPIPE instead of killing the
// process. Leaves an installed handler alone; safe to call from several threads.
void ignoreSigpipe();

}  // namespace kelbo::platform
