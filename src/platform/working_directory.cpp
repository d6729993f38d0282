/*
 * Finds the working directory, preferring the shell's spelling of the path to the system's once
 * both are known to lead to the same place.
 */
#include "platform/working_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelbo::platform {
namespace {

bool sameDirectoryAsCurrent(const char* path) {
  struct stat named {};
  struct stat current {};
  if (::stat(path, &named) != 0 || ::stat(".", &current) != 0) return false;
  // stat() follows symbolic links, so a $PWD that goes through a link passes and keeps the link's
  // name.
  return named.st_dev == current.st_dev && named.st_ino == current.st_ino;
}

Result<std::string> systemWorkingDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE) return Error(std::string("getcwd: ") + std::strerror(errno));
    // ERANGE means the path did not fit: 4096 bytes become 8192, then 16384.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

Result<std::string> workingDirectory() {
  const char* pwd = std::getenv("PWD");
  if (pwd != nullptr && pwd[0] == '/' && sameDirectoryAsCurrent(pwd)) return std::string(pwd);
  return systemWorkingDirectory();
}

}  // namespace kelbo::platform
