#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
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

Result<pid_t> spawnWith(const std::vector<std::string>& arguments, const FileActions& actions) {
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
  const int failure = posix_spawnp(&pid, argv[0], actions.get(), &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) return Error(spawnFailure(arguments[0], failure));
  return pid;
}

Result<pid_t> spawn(const ProcessRequest& request, const Pipe& input, const Pipe& output,
                    const Pipe* errors) {
  FileActions actions;
  actions.dup(input.read_end.get(), STDIN_FILENO);
  actions.dup(output.write_end.get(), STDOUT_FILENO);
  if (errors != nullptr) actions.dup(errors->write_end.get(), STDERR_FILENO);
  if (request.stderr_mode == ChildStderr::kDiscard) actions.openNull(STDERR_FILENO, O_WRONLY);
  return spawnWith(request.argv, actions);
}

// One command of a pipeline; `stdin_fd` -1 reads /dev/null, `stderr_fd` -1 follows the
// command's stderr mode. The output goes first, so that a descriptor 0 or 2 given as output is
// taken before stdin or stderr is replaced.
Result<pid_t> spawnStage(const PipelineCommand& command, int stdin_fd, int stdout_fd,
                         int stderr_fd) {
  FileActions actions;
  actions.dup(stdout_fd, STDOUT_FILENO);
  if (stdin_fd < 0) {
    actions.openNull(STDIN_FILENO, O_RDONLY);
  } else {
    actions.dup(stdin_fd, STDIN_FILENO);
  }
  if (stderr_fd >= 0) {
    actions.dup(stderr_fd, STDERR_FILENO);
  } else if (command.stderr_mode != ChildStderr::kInherit) {
    actions.openNull(STDERR_FILENO, O_WRONLY);
  }
  return spawnWith(command.argv, actions);
}

// Appends what is available on `fd` to `out`; returns false at end of stream or on error.
bool drainInto(int fd, std::string& out) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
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
  std::string text;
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
        if (!drainInto(out.fd.get(), out.text)) out.fd.reset();
      } else if (errors != nullptr && !drainInto(errors->fd.get(), errors->text)) {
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

// The most of a pipeline command's collected standard error that its failure quotes.
constexpr std::size_t kDiagnosticsLimit = 4096;

// A pipeline command's collected standard error; `fd` is closed when it is not collected.
struct Diagnostics {
  UniqueFd fd;
  std::string text;
};

// Keeps what is available on the diagnostics pipe, up to the limit; closes it at its end.
void collect(Diagnostics& diagnostics) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(diagnostics.fd.get(), buffer, sizeof buffer);
    if (got > 0) {
      const std::size_t room =
          kDiagnosticsLimit - std::min(kDiagnosticsLimit, diagnostics.text.size());
      diagnostics.text.append(buffer, std::min(room, static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    diagnostics.fd.reset();
    return;
  }
}

// "<outcome>: <diagnostics>", the diagnostics trimmed and their lines joined with "; ".
Error quoting(Error outcome, std::string_view diagnostics) {
  std::string joined;
  std::size_t start = 0;
  while (start < diagnostics.size()) {
    std::size_t end = diagnostics.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = diagnostics.size();
    const std::string_view line = trimSpace(diagnostics.substr(start, end - start));
    if (!line.empty()) {
      if (!joined.empty()) joined += "; ";
      joined += line;
    }
    start = end + 1;
  }
  if (joined.empty()) return outcome;
  return Error(outcome.message() + ": " + joined);
}

// "120s", or "250ms" for a limit that is not whole seconds.
std::string silenceText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return concat(duration.count() / 1000, "s");
  return concat(duration.count(), "ms");
}

// Carries the producer's output to the consumer (moved from pipe to pipe inside the system where
// it can, else through one buffer of fixed size), hands the consumer's output to the sink, gathers
// collected diagnostics, and kills a producer that stays silent too long while we wait for it.
class PipelineRelay {
 public:
  struct Ends {
    UniqueFd from_producer;
    UniqueFd to_consumer;
    UniqueFd from_consumer;  // closed when the consumer writes to the sink's descriptor
    Diagnostics producer_diagnostics;
    Diagnostics consumer_diagnostics;
  };

  PipelineRelay(Ends ends, OutputSink& sink, std::optional<std::chrono::milliseconds> silence,
                pid_t producer)
      : ends_(std::move(ends)),
        sink_(sink),
        silence_limit_(silence),
        producer_(producer),
        relayed_(std::make_unique_for_overwrite<char[]>(kReadSize)),
        output_(std::make_unique_for_overwrite<char[]>(kReadSize)) {
    for (const UniqueFd* fd : allEnds()) {
      if (fd->open()) setNonBlocking(*fd);
    }
  }

  // Runs until every stream has ended.
  void run() {
    last_heard_ = std::chrono::steady_clock::now();
    while (std::ranges::any_of(allEnds(), [](const UniqueFd* fd) { return fd->open(); })) {
      pollfd fds[5];
      nfds_t count = 0;
      for (UniqueFd* fd : allEnds()) {
        if (const short events = eventsFor(*fd); events != 0) fds[count++] = {fd->get(), events, 0};
      }
      if (::poll(fds, count, pollTimeout()) < 0) {
        if (errno == EINTR) continue;
        for (UniqueFd* fd : allEnds()) fd->reset();  // the children end on broken pipes
        break;
      }
      bool heard = false;
      for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents != 0) heard |= serve(fds[i].fd);
      }
      if (!heard && waitingForProducer() && silentTooLong()) silenceProducer();
    }
  }

  [[nodiscard]] bool producerSilenced() const { return silenced_; }
  [[nodiscard]] const Status& output() const { return output_status_; }
  [[nodiscard]] const std::string& producerDiagnostics() const {
    return ends_.producer_diagnostics.text;
  }
  [[nodiscard]] const std::string& consumerDiagnostics() const {
    return ends_.consumer_diagnostics.text;
  }

 private:
  std::array<UniqueFd*, 5> allEnds() {
    return {&ends_.from_producer, &ends_.to_consumer, &ends_.from_consumer,
            &ends_.producer_diagnostics.fd, &ends_.consumer_diagnostics.fd};
  }

  [[nodiscard]] bool relayedEmpty() const { return relayed_begin_ == relayed_end_; }
  [[nodiscard]] bool waitingForProducer() const {
    return ends_.from_producer.open() && relayedEmpty() && !consumer_full_;
  }
  [[nodiscard]] bool waitingForConsumer() const { return !relayedEmpty() || consumer_full_; }

  short eventsFor(const UniqueFd& fd) const {
    if (!fd.open()) return 0;
    if (&fd == &ends_.from_producer) return waitingForConsumer() ? 0 : POLLIN;
    if (&fd == &ends_.to_consumer) return waitingForConsumer() ? POLLOUT : 0;
    return POLLIN;
  }

  int pollTimeout() const {
    if (!silence_limit_ || !waitingForProducer()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        last_heard_ + *silence_limit_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
  }

  bool silentTooLong() const {
    return silence_limit_ && std::chrono::steady_clock::now() - last_heard_ >= *silence_limit_;
  }

  void silenceProducer() {
    ::kill(producer_, SIGKILL);
    silenced_ = true;
    endRelay();
  }

  // Closes both ends of the relay: the consumer sees the end of its input, and a producer
  // still writing ends on the broken pipe.
  void endRelay() {
    ends_.from_producer.reset();
    ends_.to_consumer.reset();
  }

  // Handles one ready descriptor; returns whether the producer was heard from.
  bool serve(int fd) {
    if (fd == ends_.from_producer.get()) return readProducer();
    if (fd == ends_.to_consumer.get()) {
      writeConsumer();
    } else if (fd == ends_.from_consumer.get()) {
      passOutput();
    } else if (fd == ends_.producer_diagnostics.fd.get()) {
      collect(ends_.producer_diagnostics);
    } else if (fd == ends_.consumer_diagnostics.fd.get()) {
      collect(ends_.consumer_diagnostics);
    }
    return false;
  }

  bool readProducer() {
    if (moving_) {
      if (const std::optional<bool> heard = moveProducerBytes()) return *heard;
      moving_ = false;  // no such call for these pipes: the bytes go through our buffer
    }
    return copyProducerBytes();
  }

  // Moves what the producer wrote straight into the consumer's pipe; nothing when the system
  // cannot move bytes between these pipes.
  std::optional<bool> moveProducerBytes() {
    const ssize_t moved = movePipeBytes(ends_.from_producer, ends_.to_consumer, kReadSize);
    if (moved > 0) {
      last_heard_ = std::chrono::steady_clock::now();
      return true;
    }
    if (moved < 0 && errno == EAGAIN) {
      consumer_full_ = true;  // the producer's bytes are there: the consumer is the one behind
      return false;
    }
    if (moved < 0 && errno == EINTR) return false;
    if (moved < 0 && (errno == ENOSYS || errno == EINVAL)) return std::nullopt;
    endRelay();  // the producer's end, or the consumer's: the other one ends on it too
    return true;
  }

  bool copyProducerBytes() {
    const ssize_t got = ::read(ends_.from_producer.get(), relayed_.get(), kReadSize);
    if (got > 0) {
      relayed_begin_ = 0;
      relayed_end_ = static_cast<std::size_t>(got);
      last_heard_ = std::chrono::steady_clock::now();
      return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    endRelay();  // its end, or a read error: the consumer's input ends too
    return true;
  }

  void writeConsumer() {
    if (consumer_full_) {
      consumer_full_ = false;
      last_heard_ = std::chrono::steady_clock::now();  // as below: its wait for us is no silence
      return;
    }
    const ssize_t put = ::write(ends_.to_consumer.get(), relayed_.get() + relayed_begin_,
                                relayed_end_ - relayed_begin_);
    if (put > 0) {
      relayed_begin_ += static_cast<std::size_t>(put);
      if (!relayedEmpty()) return;
      // Waiting for the producer starts now: the time it waited for us is not its silence.
      last_heard_ = std::chrono::steady_clock::now();
      if (!ends_.from_producer.open()) ends_.to_consumer.reset();
      return;
    }
    if (put < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The consumer stopped reading: the producer ends on the broken pipe we leave it.
    relayed_begin_ = relayed_end_ = 0;
    endRelay();
  }

  void passOutput() {
    const ssize_t got = ::read(ends_.from_consumer.get(), output_.get(), kReadSize);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got < 0) output_status_ = Error(std::string("reading output: ") + std::strerror(errno));
    if (got > 0) output_status_ = sink_.write({output_.get(), static_cast<std::size_t>(got)});
    // Closed at its end or a failure: a consumer still writing ends on the broken pipe.
    if (got <= 0 || !output_status_) ends_.from_consumer.reset();
  }

  Ends ends_;
  OutputSink& sink_;
  std::optional<std::chrono::milliseconds> silence_limit_;
  pid_t producer_;
  std::unique_ptr<char[]> relayed_;
  std::size_t relayed_begin_ = 0;
  std::size_t relayed_end_ = 0;
  bool moving_ = true;          // whether the system moves bytes from pipe to pipe for us
  bool consumer_full_ = false;  // the producer has bytes the consumer has no room for yet
  std::unique_ptr<char[]> output_;
  Status output_status_ = success();
  std::chrono::steady_clock::time_point last_heard_;
  bool silenced_ = false;
};

// How both ends of a pipeline exited, and what to blame; a failed command's collected
// diagnostics follow its outcome.
std::optional<PipelineFailure> blame(int producer_status, int consumer_status,
                                     bool consumer_wrote_directly, const PipelineRelay& relay) {
  if (consumer_wrote_directly && diedOfBrokenPipe(consumer_status)) {
    return PipelineFailure{PipelineStage::kOutput,
                           Error(std::string("writing output: ") + std::strerror(EPIPE))};
  }
  Status producer = outcomeOf(producer_status);
  Status consumer = outcomeOf(consumer_status);
  if (!producer && !(diedOfBrokenPipe(producer_status) && !consumer)) {
    return PipelineFailure{PipelineStage::kProducer,
                           quoting(std::move(producer).error(), relay.producerDiagnostics())};
  }
  if (!consumer) {
    return PipelineFailure{PipelineStage::kConsumer,
                           quoting(std::move(consumer).error(), relay.consumerDiagnostics())};
  }
  return std::nullopt;
}

PipelineFailure failedAt(PipelineStage stage, Error error) { return {stage, std::move(error)}; }

// A pipe for a command's standard error when it is collected; none otherwise.
Result<std::optional<Pipe>> diagnosticsPipe(const PipelineCommand& command) {
  if (command.stderr_mode != ChildStderr::kCollect) return std::optional<Pipe>();
  KELBO_TRY_ASSIGN(Pipe pipe, makePipe());
  return std::optional<Pipe>(std::move(pipe));
}

int writeEndOf(const std::optional<Pipe>& pipe) { return pipe ? pipe->write_end.get() : -1; }
UniqueFd readEndOf(std::optional<Pipe>& pipe) {
  return pipe ? std::move(pipe->read_end) : UniqueFd();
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
    return ProcessOutput{std::move(out.text), err ? std::move(err->text) : std::string()};
  }

  std::optional<PipelineFailure> runPipeline(const PipelineRequest& request,
                                             OutputSink& sink) override {
    if (request.producer.argv.empty() || request.consumer.argv.empty()) {
      return failedAt(PipelineStage::kProducer, Error("no program to run"));
    }
    const SigpipeGuard sigpipe_guard;  // we write to the consumer, which may leave early
    Result<Pipe> from_producer = makePipe();
    if (!from_producer) return failedAt(PipelineStage::kProducer, from_producer.error());
    Result<Pipe> to_consumer = makePipe();
    if (!to_consumer) return failedAt(PipelineStage::kConsumer, to_consumer.error());
    Result<std::optional<Pipe>> producer_errors = diagnosticsPipe(request.producer);
    if (!producer_errors) return failedAt(PipelineStage::kProducer, producer_errors.error());
    Result<std::optional<Pipe>> consumer_errors = diagnosticsPipe(request.consumer);
    if (!consumer_errors) return failedAt(PipelineStage::kConsumer, consumer_errors.error());
    const int direct = sink.passThroughDescriptor();
    std::optional<Pipe> output;
    if (direct < 0) {
      Result<Pipe> made = makePipe();
      if (!made) return failedAt(PipelineStage::kOutput, made.error());
      output = std::move(*made);
    }
    requestPipeCapacity(from_producer->write_end, kPipeCapacity);
    requestPipeCapacity(to_consumer->write_end, kPipeCapacity);
    if (output) requestPipeCapacity(output->read_end, kPipeCapacity);

    Result<pid_t> producer = spawnStage(request.producer, -1, from_producer->write_end.get(),
                                        writeEndOf(*producer_errors));
    if (!producer) return failedAt(PipelineStage::kProducer, producer.error());
    from_producer->write_end.reset();
    if (*producer_errors) (*producer_errors)->write_end.reset();

    Result<pid_t> consumer =
        spawnStage(request.consumer, to_consumer->read_end.get(),
                   output ? output->write_end.get() : direct, writeEndOf(*consumer_errors));
    if (!consumer) {
      // The producer ends on the broken pipe; however it reports that (a program that handles
      // the write error exits 1), the consumer that never ran is the cause.
      from_producer->read_end.reset();
      (void)waitFor(*producer);
      return failedAt(PipelineStage::kConsumer, consumer.error());
    }
    to_consumer->read_end.reset();
    if (output) output->write_end.reset();
    if (*consumer_errors) (*consumer_errors)->write_end.reset();

    PipelineRelay relay({std::move(from_producer->read_end),
                         std::move(to_consumer->write_end),
                         output ? std::move(output->read_end) : UniqueFd(),
                         {readEndOf(*producer_errors), {}},
                         {readEndOf(*consumer_errors), {}}},
                        sink, request.producer_silence_limit, *producer);
    relay.run();
    Result<int> consumer_status = waitFor(*consumer);
    Result<int> producer_status = waitFor(*producer);
    if (!relay.output()) return failedAt(PipelineStage::kOutput, relay.output().error());
    if (relay.producerSilenced()) {
      return failedAt(PipelineStage::kProducer,
                      Error(concat(request.producer.argv[0], " wrote nothing for ",
                                   silenceText(*request.producer_silence_limit), ", killed")));
    }
    if (!producer_status) return failedAt(PipelineStage::kProducer, producer_status.error());
    if (!consumer_status) return failedAt(PipelineStage::kConsumer, consumer_status.error());
    return blame(*producer_status, *consumer_status, !output, relay);
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> makeProcessRunner() { return std::make_unique<SpawningRunner>(); }

}  // namespace kelbo::platform
