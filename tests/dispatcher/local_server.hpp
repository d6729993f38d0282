/*
 * Gives tests a small HTTP server whose replies are computed by a callback. The constructor opens
 * a loopback port and starts one thread, which accepts a connection, reads a full request, records
 * it, asks the callback for a reply, sends that and closes. The test thread reads the recorded
 * requests through a mutex, and the destructor stops the thread through an atomic flag. The
 * callback runs on the server thread.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelbo::dispatcher::testing {

struct SeenRequest {
  std::string head;  // request line and headers
  std::string body;
};

struct CannedReply {
  int status = 200;
  std::string body;
  // Waited out before the first byte is sent, so a client sees no status line until then.
  std::chrono::milliseconds delay{0};
};

// A one-connection-at-a-time HTTP/1.1 server on 127.0.0.1 with canned replies.
class LocalServer {
 public:
  explicit LocalServer(std::function<CannedReply(const SeenRequest&)> responder)
      : responder_(std::move(responder)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero initialisation leaves the port at 0, which asks the kernel for a free one; getsockname
    // below reads back the choice.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the listener and port are already set.
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalServer() {
    // The accept loop notices the flag within one 20 ms poll, and a delayed reply within about 5
    // ms. The listener is closed after the join because the thread still polls it until then.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> seen() {
    std::lock_guard<std::mutex> guard(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      // The short time-out makes the loop look at the stop flag again even when nobody connects.
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      answer(connection);
      ::close(connection);
    }
  }

  void answer(int connection) {
    std::string data;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    std::size_t body_length = 0;
    for (;;) {
      // With the blank line found at offset 60 and a length of 10, reading ends once 74 bytes have
      // arrived.
      if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) break;
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      data.append(buffer, static_cast<std::size_t>(got));
      // Searches all data so far, since the separator may be split between two reads.
      if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        // Lowering keeps every offset, so the position also fits the original data. The 15 skips
        // the header name and colon; stoul passes over blanks and stops at the line end.
        const std::size_t at = lowered(data.substr(0, head_end)).find("content-length:");
        if (at != std::string::npos) body_length = std::stoul(data.substr(at + 15));
      }
    }
    SeenRequest request{data.substr(0, head_end), data.substr(head_end + 4, body_length)};
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Recorded before the reply is computed, so a request shows up even if its client times out.
      seen_.push_back(request);
    }
    const CannedReply reply = responder_(request);
    const auto until = std::chrono::steady_clock::now() + reply.delay;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string text = "HTTP/1.1 " + std::to_string(reply.status) +
                             " X\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    ::send(connection, text.data(), text.size(), MSG_NOSIGNAL);
  }

  static std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
  }

  std::function<CannedReply(const SeenRequest&)> responder_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

}  // namespace kelbo::dispatcher::testing
