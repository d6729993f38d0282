/*
 * Fills a string from /dev/urandom, looping over short reads, and returns either all the bytes
 * asked for or an error.
 */
#include "platform/secure_random.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_descriptor.hpp"

namespace kelbo::platform {
namespace {

Error randomError(int error_number) {
  return Error(std::string("reading random bytes: ") + std::strerror(error_number));
}

}  // namespace

Result<std::string> secureRandomBytes(std::size_t count) {
  // /dev/urandom is on every supported system and never blocks once the system has booted.
  const UniqueFd source(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!source.open()) return randomError(errno);
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  // Each read continues at filled: if 20 of 32 bytes arrive, the next asks for 12.
  while (filled < count) {
    const ssize_t got = ::read(source.get(), bytes.data() + filled, count - filled);
    // A signal interrupted the read before any byte came, so filled still holds.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return randomError(errno);
    if (got == 0) return Error("reading random bytes: unexpected end of /dev/urandom");
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace kelbo::platform
