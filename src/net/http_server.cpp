// Asio's fences trip GCC's ThreadSanitizer warning; its blocking calls used here need none.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "net/http_server.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "net/detail/beast_exchange.hpp"
#include "net/detail/sigpipe.hpp"
#include "net/detail/wake_pipe.hpp"

namespace kelbo::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One accepted connection, served by its own thread. `active` and the socket's descriptor
// are guarded by the server's mutex; only the owning thread reads and writes the socket.
struct Connection {
  explicit Connection(asio::io_context& io) : socket(io) {}
  tcp::socket socket;
  std::thread thread;
  bool active = false;  // between the first byte of a request and the end of its reply
};

std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error listenError(std::int64_t port, const char* step, const boost::system::error_code& error) {
  return Error("listen tcp 0.0.0.0:" + std::to_string(port) + ": " + step + ": " + lowerFirst(error.message()));
}

// Wakes a thread blocked on a connection (read, write, wait) without freeing the
// descriptor under its feet; the owner closes it.
void interrupt(int descriptor) {
  if (descriptor >= 0) ::shutdown(descriptor, SHUT_RDWR);
}

bool isTransientAcceptError(const boost::system::error_code& error) {
  namespace errc = boost::system::errc;
  return error == errc::connection_aborted || error == errc::too_many_files_open ||
         error == errc::too_many_files_open_in_system || error == errc::no_buffer_space ||
         error == errc::not_enough_memory || error == errc::interrupted || error == errc::protocol_error;
}

}  // namespace

class HttpServer::Impl {
 public:
  explicit Impl(std::vector<Route> routes) {
    for (Route& route : routes) {
      std::string path = route.path;
      routes_.insert_or_assign(std::move(path), std::move(route));
    }
    detail::ignoreSigpipe();
  }

  ~Impl() {
    close();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return connections_.empty(); });
    std::vector<std::thread> finished = std::move(finished_);
    lock.unlock();
    for (std::thread& thread : finished) thread.join();
  }

  Status listenAndServe(std::int64_t port) {
    if (port < 0 || port > 65535) {
      return Error("listen tcp: address " + std::to_string(port) + ": invalid port");
    }
    if (!wake_.valid()) return Error("listen tcp 0.0.0.0:" + std::to_string(port) + ": cannot create a wake-up pipe");
    auto listener = openListener(port);
    if (!listener) return listener.error();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return success();
      acceptor_.emplace(std::move(*listener));
      port_ = acceptor_->local_endpoint().port();
    }
    Status outcome = acceptLoop();
    std::lock_guard lock(mutex_);
    boost::system::error_code ignored;
    acceptor_->close(ignored);
    acceptor_.reset();
    port_ = 0;
    return outcome;
  }

  void shutdown(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.wake();
    for (const auto& connection : connections_) {
      if (!connection->active) interrupt(connection->socket.native_handle());
    }
    if (!changed_.wait_until(lock, deadline, [this] { return connections_.empty(); })) {
      for (const auto& connection : connections_) interrupt(connection->socket.native_handle());
    }
  }

  void close() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.wake();
    for (const auto& connection : connections_) interrupt(connection->socket.native_handle());
  }

  std::uint16_t localPort() const {
    std::lock_guard lock(mutex_);
    return port_;
  }

 private:
  Result<tcp::acceptor> openListener(std::int64_t port) {
    tcp::acceptor acceptor(io_);
    const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port));
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (error) return listenError(port, "socket", error);
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (error) return listenError(port, "setsockopt", error);
    acceptor.bind(endpoint, error);
    if (error) return listenError(port, "bind", error);
    acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return listenError(port, "listen", error);
    acceptor.non_blocking(true, error);  // accept only after poll() says a connection waits
    if (error) return listenError(port, "listen", error);
    return acceptor;
  }

  Status acceptLoop() {
    for (;;) {
      joinFinishedThreads();
      if (!waitForConnection()) return success();
      tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_->accept(socket, error);
      if (isStopping()) return success();
      if (error == asio::error::would_block || error == asio::error::try_again) continue;
      if (error) {
        if (!isTransientAcceptError(error)) {
          return Error("accept tcp 0.0.0.0:" + std::to_string(port_) + ": " + lowerFirst(error.message()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // back off while out of resources
        continue;
      }
      startConnection(std::move(socket));
    }
  }

  // Blocks until a connection waits on the listener (true) or the server stops (false).
  bool waitForConnection() {
    std::array<pollfd, 2> watched{};
    watched[0] = {acceptor_->native_handle(), POLLIN, 0};
    watched[1] = {wake_.readEnd(), POLLIN, 0};
    for (;;) {
      if (isStopping()) return false;
      if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) return !isStopping();
      if ((watched[1].revents & POLLIN) != 0) return false;
      if (watched[0].revents != 0) return true;
    }
  }

  void startConnection(tcp::socket socket) {
    boost::system::error_code ignored;
    socket.non_blocking(false, ignored);  // accepted sockets may inherit the listener's mode
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(io_);
    connection->socket = std::move(socket);
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    connections_.push_back(connection);
    try {
      // Created under the lock so the thread cannot finish before its handle is stored.
      connection->thread = std::thread([this, connection] { serveConnection(connection); });
    } catch (const std::system_error&) {
      connections_.pop_back();
    }
  }

  void serveConnection(const std::shared_ptr<Connection>& connection) {
    boost::beast::flat_buffer buffer;
    const auto closing = [this] { return isStopping(); };
    try {
      for (;;) {
        if (buffer.size() == 0) {
          boost::system::error_code error;
          connection->socket.wait(tcp::socket::wait_read, error);
          if (error) break;
        }
        if (!setActive(*connection, true)) break;
        const bool reusable = detail::serveOneRequest(connection->socket, buffer, routes_, closing);
        if (!setActive(*connection, false) || !reusable) break;
      }
    } catch (...) {
      // Nothing may escape a connection thread; the connection just ends.
    }
    finishConnection(connection);
  }

  // Returns false when the server stops and the connection should end instead.
  bool setActive(Connection& connection, bool active) {
    std::lock_guard lock(mutex_);
    connection.active = active;
    if (!active) changed_.notify_all();
    return !stopping_;
  }

  void finishConnection(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    boost::system::error_code ignored;
    connection->socket.close(ignored);
    finished_.push_back(std::move(connection->thread));
    connections_.remove(connection);
    changed_.notify_all();
  }

  void joinFinishedThreads() {
    std::vector<std::thread> finished;
    {
      std::lock_guard lock(mutex_);
      finished.swap(finished_);
    }
    for (std::thread& thread : finished) thread.join();
  }

  bool isStopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  detail::RouteTable routes_;
  asio::io_context io_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a connection went idle or ended
  bool stopping_ = false;
  std::optional<tcp::acceptor> acceptor_;
  detail::WakePipe wake_;  // wakes the accept loop when the server stops
  std::uint16_t port_ = 0;
  std::list<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> finished_;
};

HttpServer::HttpServer(std::vector<Route> routes) : impl_(std::make_unique<Impl>(std::move(routes))) {}

HttpServer::~HttpServer() = default;

Status HttpServer::listenAndServe(std::int64_t port) { return impl_->listenAndServe(port); }

void HttpServer::shutdown(std::chrono::steady_clock::time_point deadline) { impl_->shutdown(deadline); }

void HttpServer::close() { impl_->close(); }

std::uint16_t HttpServer::localPort() const { return impl_->localPort(); }

}  // namespace kelbo::net
