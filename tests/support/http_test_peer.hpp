#pragma once

// The HTTP peer of the C++ tests: a scripted server on 127.0.0.1 that records each request, and
// helpers that run outside clients (curl, Python) against our own server. Plain POSIX sockets
// (no Linux-only flags), so the tests build wherever the product does.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kelbo::testing {

struct SeenRequest {
  std::string method;
  std::string target;
  std::string version;  // as in the request line: "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header called `name` (any case), or "" when absent.
  [[nodiscard]] std::string header(std::string_view name) const {
    const auto found = findHeader(name);
    return found == headers.end() ? "" : found->second;
  }
  [[nodiscard]] bool hasHeader(std::string_view name) const {
    return findHeader(name) != headers.end();
  }

 private:
  [[nodiscard]] auto findHeader(std::string_view name) const -> decltype(headers.begin()) {
    return std::find_if(headers.begin(), headers.end(), [&](const auto& field) {
      return field.first.size() == name.size() &&
             std::equal(field.first.begin(), field.first.end(), name.begin(),
                        [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    });
  }
};

struct ScriptedReply {
  std::string bytes;                   // the raw reply, status line included
  bool drip = false;                   // send one byte per second instead of all at once
  std::chrono::milliseconds delay{0};  // wait this long before answering
};

inline ScriptedReply reply(int status, std::string_view body, std::string extra_headers = "") {
  return {"HTTP/1.1 " + std::to_string(status) +
          " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
          extra_headers + "\r\n" + std::string(body)};
}

namespace detail {

inline void closeOnExec(int descriptor) { ::fcntl(descriptor, F_SETFD, FD_CLOEXEC); }

// Writing to a peer that has gone must fail, not raise SIGPIPE.
inline void quietOnHangUp([[maybe_unused]] int descriptor) {
#ifdef SO_NOSIGPIPE
  const int on = 1;
  ::setsockopt(descriptor, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

inline bool sendAll(int descriptor, std::string_view bytes) {
#ifdef MSG_NOSIGNAL
  constexpr int kFlags = MSG_NOSIGNAL;
#else
  constexpr int kFlags = 0;
#endif
  while (!bytes.empty()) {
    const ssize_t sent = ::send(descriptor, bytes.data(), bytes.size(), kFlags);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// A TCP socket on 127.0.0.1 bound to a free port; returns the descriptor and the port.
inline std::pair<int, int> bindLoopback() {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  closeOnExec(descriptor);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
  return {descriptor, ntohs(address.sin_port)};
}

}  // namespace detail

// A one-connection-at-a-time HTTP peer on 127.0.0.1 that records each request and answers from
// a script. Stopping it cuts short any reply still waiting on a delay or a drip.
class ScriptedPeer {
 public:
  using Script = std::function<ScriptedReply(const SeenRequest&)>;

  explicit ScriptedPeer(Script script) : script_(std::move(script)) {
    const auto [listener, port] = detail::bindLoopback();
    listener_ = listener;
    port_ = port;
    ::listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
  }

  ~ScriptedPeer() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    stop_.notify_all();
    thread_.join();
    ::close(listener_);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  [[nodiscard]] std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  [[nodiscard]] bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Polls with a short timeout: closing or shutting down a listening socket does not wake a
  // blocked accept everywhere.
  void serve() {
    while (!stopped()) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      detail::closeOnExec(connection);
      detail::quietOnHangUp(connection);
      timeval limit{10, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      SeenRequest request;
      if (readRequest(connection, request)) {
        {
          std::lock_guard lock(mutex_);
          seen_.push_back(request);
        }
        send(connection, script_(request));
      }
      ::close(connection);
    }
  }

  static bool readRequest(int connection, SeenRequest& request) {
    std::string data;
    char chunk[4096];
    std::size_t end = std::string::npos;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      data.append(chunk, static_cast<std::size_t>(got));
    }
    const std::string head = data.substr(0, end);
    request.body = data.substr(end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    request.method = request_line.substr(0, request_line.find(' '));
    const auto target_start = request_line.find(' ') + 1;
    request.target = request_line.substr(target_start, request_line.rfind(' ') - target_start);
    request.version = request_line.substr(request_line.rfind(' ') + 1);
    while (line_end != std::string::npos) {
      const auto next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(
          line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers.emplace_back(line.substr(0, colon), value);
      }
      line_end = next;
    }
    const std::string length = request.header("Content-Length");
    const std::size_t wanted = length.empty() ? 0 : std::stoul(length);
    while (request.body.size() < wanted) {
      const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      request.body.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }

  // False when the peer is stopped within `pause`.
  bool pauseUnlessStopped(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    return !stop_.wait_for(lock, pause, [this] { return stopped_; });
  }

  void send(int connection, const ScriptedReply& reply) {
    if (reply.delay.count() > 0 && !pauseUnlessStopped(reply.delay)) return;
    if (!reply.drip) {
      detail::sendAll(connection, reply.bytes);
      return;
    }
    for (char byte : reply.bytes) {
      if (!detail::sendAll(connection, std::string_view(&byte, 1))) return;
      if (!pauseUnlessStopped(std::chrono::seconds(1))) return;
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stop_;
  bool stopped_ = false;
  std::vector<SeenRequest> seen_;
};

struct CommandOutput {
  int exit_status = -1;
  std::string output;  // standard output
};

// Runs a shell command line and collects its standard output.
inline CommandOutput runCommand(const std::string& command_line) {
  CommandOutput result;
  FILE* pipe = ::popen(command_line.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, got);
  const int status = ::pclose(pipe);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A private temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelbo-http-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& content) const {
    const auto file = path_ / name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path path_;
};

// Runs a Python 3 script with arguments and collects its standard output.
inline CommandOutput runPython(const TempDir& dir, const std::string& script,
                               const std::string& arguments) {
  const auto file = dir.write("script.py", script);
  return runCommand("python3 " + file.string() + " " + arguments);
}

// A TCP connection to 127.0.0.1:port, or -1 when nothing accepts it.
inline int connectToLoopback(int port) {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  detail::closeOnExec(descriptor);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

// A port on 127.0.0.1 that nothing listens on at the moment of the call.
inline int unusedPort() {
  const auto [probe, port] = detail::bindLoopback();
  ::close(probe);
  return port;
}

}  // namespace kelbo::testing
