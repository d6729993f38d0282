/*
 * Gives a test either a server thread whose answers the test dictates, or a child process whose
 * output and exit status it can inspect. On the server side, each accepted connection is parsed
 * into a SeenRequest, stored under a mutex, passed to the script, and closed once the raw reply is
 * sent. On the client side, a Python script is written into a TempDir and started through the
 * shell, so the TempDir has to outlive the run.
 */
#pragma once

// Local peers for the HTTP tests: a scripted TCP server for the client's side, and helpers that
// run outside clients (curl, Python) against our server. Everything listens on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelbo::net::testing {

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header called `name` (any case), or "" when absent.
  std::string header(std::string_view name) const {
    // The length check comes first because std::equal takes only the start of `name` and would
    // read past its end for a longer key.
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return value;
      }
    }
    return "";
  }
  // Tells a header sent with an empty value from one not sent at all; header() gives "" for both.
  bool hasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& field) {
      return field.first.size() == name.size() &&
             std::equal(field.first.begin(), field.first.end(), name.begin(),
                        [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    });
  }
};

struct ScriptedReply {
  std::string bytes;   // the raw reply, status line included
  bool drip = false;   // send one byte per second instead of all at once
};

// `extra_headers` needs its own "\r\n" after each line, since the blank line that ends the head
// follows directly. reply(200, "ok") yields "HTTP/1.1 200 X", "Content-Length: 2", "Connection:
// close", a blank line and "ok".
inline ScriptedReply reply(int status, std::string_view body, std::string extra_headers = "") {
  return {"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n" + extra_headers + "\r\n" + std::string(body)};
}

// A one-connection-at-a-time HTTP peer that records each request and answers from a script.
class ScriptedPeer {
 public:
  using Script = std::function<ScriptedReply(const SeenRequest&)>;

  explicit ScriptedPeer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port makes bind pick a free one; getsockname then reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Starts last, because serve() uses the listening socket at once and without a lock.
    thread_ = std::thread([this] { serve(); });
  }

  ~ScriptedPeer() {
    {
      // Set before the shutdown below, so that when accept4 fails serve() finds the flag and
      // returns instead of retrying.
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    // Cuts short the one-second pause of a dripping reply.
    stop_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    // The listener is closed only after the join, so serve() never calls accept4 on a descriptor
    // number that has been released.
    thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        continue;
      }
      // Applies to each recv, not to the whole request: a silent client holds this single thread
      // for ten seconds, then its request is dropped.
      timeval limit{10, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      SeenRequest request;
      if (readRequest(connection, request)) {
        {
          // Recorded before the reply goes out, so a client that has its answer can already find
          // the request in seen().
          std::lock_guard lock(mutex_);
          seen_.push_back(request);
        }
        // The script runs on the server thread with the mutex released, so it may call seen()
        // itself.
        send(connection, script_(request));
      }
      ::close(connection);
    }
  }

  // Returns false if the peer closes, fails or times out before the head and the announced body
  // are complete; such a request is neither recorded nor answered.
  static bool readRequest(int connection, SeenRequest& request) {
    std::string data;
    char chunk[4096];
    std::size_t end = std::string::npos;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      data.append(chunk, static_cast<std::size_t>(got));
    }
    std::string head = data.substr(0, end);
    // The recv that completed the head may already have brought part of the body.
    request.body = data.substr(end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    request.method = request_line.substr(0, request_line.find(' '));
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target starts at 4 and has length 2:
    // "/a".
    const auto target_start = request_line.find(' ') + 1;
    request.target = request_line.substr(target_start, request_line.rfind(' ') - target_start);
    while (line_end != std::string::npos) {
      const auto next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        // Only leading spaces go; a value of nothing but spaces becomes empty.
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

  void send(int connection, const ScriptedReply& reply) {
    if (!reply.drip) {
      ::send(connection, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
      return;
    }
    for (char byte : reply.bytes) {
      if (::send(connection, &byte, 1, MSG_NOSIGNAL) != 1) return;
      std::unique_lock lock(mutex_);
      // Waiting releases the mutex, so seen() and the destructor are not blocked between bytes. A
      // 60-byte reply takes about a minute.
      if (stop_.wait_for(lock, std::chrono::seconds(1), [this] { return stopped_; })) return;
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Guards `stopped_` and `seen_`, which the server thread shares with the test's thread.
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
  // A command that exits with 3 gives 3; one ended by a signal gives -1, the same as when popen
  // fails.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A private temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, hence a modifiable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelbo-http-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& content) const {
    const auto file = path_ / name;
    // The temporary stream closes at the end of this statement, so the content is flushed before a
    // child process opens the file.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path path_;
};

// Runs a Python 3 script with arguments and collects its standard output.
inline CommandOutput runPython(const TempDir& dir, const std::string& script, const std::string& arguments) {
  // A second run in the same directory overwrites the earlier script.py.
  const auto file = dir.write("script.py", script);
  return runCommand("python3 " + file.string() + " " + arguments);
}

// A port on 127.0.0.1 that nothing listens on at the moment of the call.
inline int unusedPort() {
  // Bound to learn a free port but never put into listening state, then closed.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

}  // namespace kelbo::net::testing
