#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "platform/file_descriptor.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX leaves it undeclared

namespace kelbo::platform {
namespace {

constexpr int kPipeCapacity = 1024 * 1024;  // fewer wake-ups for large data
constexpr std::size_t kReadSize = kPipeCapacity;

// Keeps a pipe end away from 0, 1 and 2, so that dup2 onto a standard stream in the child
// never meets the descriptor itself (which would keep its close-on-exec flag).
UniqueFd aboveStandardStreams(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return std::move(fd);
  return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

Result<Pipe> makePipe() {
  Result<Pipe> made = openPipe();
  if (!made) return made;
  Pipe pipe{aboveStandardStreams(made->read_end), aboveStandardStreams(made->write_end)};
  if (!pipe.read_end.open() || !pipe.write_end.open()) {
    return Error(std::string("pipe: ") + std::strerror(errno));
  }
  return pipe;
}

// Blocks SIGPIPE in this thread while we feed a child, and swallows the one our own write to
// a closed pipe raised, so EPIPE comes back as an error code instead of ending the program.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  ~SigpipeGuard() {
    if (sigismember(&previous_, SIGPIPE) == 0) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        // Returns at once, the signal being pending; sigtimedwait would say so better, but
        // macOS lacks it.
        int taken = 0;
        sigwait(&pipe_only, &taken);
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t previous_{};
};

std::string spawnFailure(const std::string& program, int error_number) {
  if (error_number == ENOENT) return "cannot run \"" + program + "\": executable not found in PATH";
  return "cannot run \"" + program + "\": " + std::strerror(error_number);
}

Result<pid_t> spawn(const ProcessRequest& request, const Pipe& input, const Pipe& output,
                    const Pipe* errors) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.read_end.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write_end.get(), STDOUT_FILENO);
  if (errors != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, errors->write_end.get(), STDERR_FILENO);
  }

  // The child starts with no blocked signals and SIGPIPE at its default, whatever we set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const std::string& argument : request.argv)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int failure = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) return Error(spawnFailure(request.argv[0], failure));
  return pid;
}

// Appends what is available on `fd` to `out`; returns false at end of stream or on error.
bool drainInto(int fd, ByteBuffer& out) {
  for (;;) {
    char* space = out.prepare(kReadSize);
    if (space == nullptr) return false;
    const ssize_t got = ::read(fd, space, kReadSize);
    if (got > 0) {
      out.commit(static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Writes what the pipe takes; returns false once everything is written or the reader is gone.
bool feed(int fd, std::string_view& pending) {
  while (!pending.empty()) {
    const ssize_t put = ::write(fd, pending.data(), pending.size());
    if (put > 0) {
      pending.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    return put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return false;
}

struct Collector {
  UniqueFd fd;
  ByteBuffer bytes;
};

void exchange(UniqueFd& stdin_fd, std::string_view pending, Collector& out, Collector* errors) {
  while (stdin_fd.open() || out.fd.open() || (errors != nullptr && errors->fd.open())) {
    pollfd fds[3];
    nfds_t count = 0;
    auto watch = [&](const UniqueFd& fd, short events) {
      if (fd.open()) fds[count++] = pollfd{fd.get(), events, 0};
    };
    watch(stdin_fd, POLLOUT);
    watch(out.fd, POLLIN);
    if (errors != nullptr) watch(errors->fd, POLLIN);
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      // Closing our ends lets a blocked child finish (with EPIPE) instead of hanging the wait.
      stdin_fd.reset();
      out.fd.reset();
      if (errors != nullptr) errors->fd.reset();
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == stdin_fd.get()) {
        if (!feed(stdin_fd.get(), pending)) stdin_fd.reset();
      } else if (fds[i].fd == out.fd.get()) {
        if (!drainInto(out.fd.get(), out.bytes)) out.fd.reset();
      } else if (errors != nullptr && !drainInto(errors->fd.get(), errors->bytes)) {
        errors->fd.reset();
      }
    }
  }
}

Result<int> waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error(std::string("wait: ") + std::strerror(errno));
  }
  return status;
}

class SpawningRunner final : public ProcessRunner {
 public:
  Result<ProcessOutput> run(const ProcessRequest& request) override {
    if (request.argv.empty()) return Error("no program to run");
    const SigpipeGuard sigpipe_guard;
    Result<Pipe> input = makePipe();
    if (!input) return input.error();
    Result<Pipe> output = makePipe();
    if (!output) return output.error();
    std::optional<Pipe> errors;
    if (request.stderr_mode == ChildStderr::kCollect) {
      Result<Pipe> made = makePipe();
      if (!made) return made.error();
      errors = std::move(*made);
    }

    Result<pid_t> pid = spawn(request, *input, *output, errors ? &*errors : nullptr);
    if (!pid) return pid.error();
    input->read_end.reset();
    output->write_end.reset();
    requestPipeCapacity(output->read_end, kPipeCapacity);
    requestPipeCapacity(input->write_end, kPipeCapacity);

    UniqueFd stdin_fd = std::move(input->write_end);
    setNonBlocking(stdin_fd);
    if (request.stdin_data.empty()) stdin_fd.reset();
    Collector out{std::move(output->read_end), {}};
    setNonBlocking(out.fd);
    std::optional<Collector> err;
    if (errors) {
      errors->write_end.reset();
      err.emplace(Collector{std::move(errors->read_end), {}});
      setNonBlocking(err->fd);
    }

    exchange(stdin_fd, request.stdin_data, out, err ? &*err : nullptr);
    Result<int> status = waitFor(*pid);
    if (!status) return status.error();
    if (WIFSIGNALED(*status)) return Error(concat("killed by signal ", WTERMSIG(*status)));
    if (WEXITSTATUS(*status) != 0) return Error(concat("exit status ", WEXITSTATUS(*status)));
    return ProcessOutput{std::move(out.bytes), err ? err->bytes.toString() : std::string()};
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> makeProcessRunner() { return std::make_unique<SpawningRunner>(); }

}  // namespace kelbo::platform
