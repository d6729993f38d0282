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
#include <ctime>
#include <memory>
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

// posix_spawn_file_actions_t with its destroy.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }

  void dup(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
  void openNull(int target, int flags) {
    posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", flags, 0);
  }
  [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

Result<pid_t> spawnWith(const std::vector<std::string>& arguments, const FileActions& actions,
                        const std::string& program = {}) {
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
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int failure =
      program.empty()
          ? posix_spawnp(&pid, argv[0], actions.get(), &attributes, argv.data(), environ)
          : posix_spawn(&pid, program.c_str(), actions.get(), &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) return Error(spawnFailure(program.empty() ? arguments[0] : program, failure));
  return pid;
}

Result<pid_t> spawn(const ProcessRequest& request, const Pipe& input, const Pipe& output,
                    const Pipe* errors) {
  FileActions actions;
  actions.dup(input.read_end.get(), STDIN_FILENO);
  actions.dup(output.write_end.get(), STDOUT_FILENO);
  if (errors != nullptr) actions.dup(errors->write_end.get(), STDERR_FILENO);
  if (request.stderr_mode == ChildStderr::kDiscard) actions.openNull(STDERR_FILENO, O_WRONLY);
  return spawnWith(request.argv, actions, request.program);
}

// One command of a pipeline; `stdin_fd` -1 reads /dev/null. The output goes first, so that a
// descriptor 0 or 2 given as output is taken before stdin or stderr is replaced.
Result<pid_t> spawnStage(const PipelineCommand& command, int stdin_fd, int stdout_fd) {
  FileActions actions;
  actions.dup(stdout_fd, STDOUT_FILENO);
  if (stdin_fd < 0) {
    actions.openNull(STDIN_FILENO, O_RDONLY);
  } else {
    actions.dup(stdin_fd, STDIN_FILENO);
  }
  if (command.stderr_mode != ChildStderr::kInherit) actions.openNull(STDERR_FILENO, O_WRONLY);
  return spawnWith(command.argv, actions);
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

// Exit status 0, or how the child failed.
Status outcomeOf(int status) {
  if (WIFSIGNALED(status)) return Error("killed by signal " + std::to_string(WTERMSIG(status)));
  if (WEXITSTATUS(status) != 0) return Error("exit status " + std::to_string(WEXITSTATUS(status)));
  return success();
}

// Killed by SIGPIPE, or a shell (a wrapper script, say) reporting such a death of its child.
bool diedOfBrokenPipe(int status) {
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGPIPE;
  return WEXITSTATUS(status) == 128 + SIGPIPE;
}

// Hands everything readable from `fd` to `sink` until the end of the stream, through one
// buffer of fixed size.
Status pump(int fd, OutputSink& sink) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), kReadSize);
    if (got == 0) return success();
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("reading output: ") + std::strerror(errno));
    }
    if (Status written = sink.write({buffer.get(), static_cast<std::size_t>(got)}); !written) {
      return written;
    }
  }
}

// How both ends of a pipeline exited, and what to blame.
std::optional<PipelineFailure> blame(int producer_status, int consumer_status,
                                     bool consumer_wrote_directly) {
  if (consumer_wrote_directly && diedOfBrokenPipe(consumer_status)) {
    return PipelineFailure{PipelineStage::kOutput,
                           Error(std::string("writing output: ") + std::strerror(EPIPE))};
  }
  Status producer = outcomeOf(producer_status);
  Status consumer = outcomeOf(consumer_status);
  if (!producer && !(diedOfBrokenPipe(producer_status) && !consumer)) {
    return PipelineFailure{PipelineStage::kProducer, std::move(producer).error()};
  }
  if (!consumer) return PipelineFailure{PipelineStage::kConsumer, std::move(consumer).error()};
  return std::nullopt;
}

PipelineFailure failedAt(PipelineStage stage, Error error) { return {stage, std::move(error)}; }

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
    if (Status outcome = outcomeOf(*status); !outcome) return std::move(outcome).error();
    return ProcessOutput{std::move(out.bytes), err ? err->bytes.toString() : std::string()};
  }

  std::optional<PipelineFailure> runPipeline(const PipelineRequest& request,
                                             OutputSink& sink) override {
    if (request.producer.argv.empty() || request.consumer.argv.empty()) {
      return failedAt(PipelineStage::kProducer, Error("no program to run"));
    }
    Result<Pipe> link = makePipe();
    if (!link) return failedAt(PipelineStage::kProducer, link.error());
    requestPipeCapacity(link->write_end, kPipeCapacity);
    Result<pid_t> producer = spawnStage(request.producer, -1, link->write_end.get());
    if (!producer) return failedAt(PipelineStage::kProducer, producer.error());
    link->write_end.reset();

    const int direct = sink.passThroughDescriptor();
    std::optional<Pipe> output;
    if (direct < 0) {
      Result<Pipe> made = makePipe();
      if (made) {
        requestPipeCapacity(made->read_end, kPipeCapacity);
        output = std::move(*made);
      } else {
        link->read_end.reset();  // the producer ends on the broken pipe
        (void)waitFor(*producer);
        return failedAt(PipelineStage::kOutput, made.error());
      }
    }
    Result<pid_t> consumer = spawnStage(request.consumer, link->read_end.get(),
                                        output ? output->write_end.get() : direct);
    link->read_end.reset();
    if (!consumer) {
      Result<int> producer_status = waitFor(*producer);
      if (producer_status && !outcomeOf(*producer_status) && !diedOfBrokenPipe(*producer_status)) {
        return failedAt(PipelineStage::kProducer, outcomeOf(*producer_status).error());
      }
      return failedAt(PipelineStage::kConsumer, consumer.error());
    }

    Status pumped = success();
    if (output) {
      output->write_end.reset();
      pumped = pump(output->read_end.get(), sink);
      output->read_end.reset();  // a consumer still writing ends on the broken pipe
    }
    Result<int> consumer_status = waitFor(*consumer);
    Result<int> producer_status = waitFor(*producer);
    if (!pumped) return failedAt(PipelineStage::kOutput, std::move(pumped).error());
    if (!producer_status) return failedAt(PipelineStage::kProducer, producer_status.error());
    if (!consumer_status) return failedAt(PipelineStage::kConsumer, consumer_status.error());
    return blame(*producer_status, *consumer_status, !output);
  }
};

}  // namespace

std::string ownExecutablePath() { return "/proc/self/exe"; }

std::unique_ptr<ProcessRunner> makeProcessRunner() { return std::make_unique<SpawningRunner>(); }

}  // namespace kelbo::platform
