// Asio's fences trip GCC's ThreadSanitizer warning; its blocking calls used here need none.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "net/http_server.hpp"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <condition_variable>
#include <map>
#include <thread>

#include "base/guarded.hpp"
#include "base/text.hpp"
#include "net/detail/beast_exchange.hpp"
#include "platform/sigpipe.hpp"
#include "platform/wake_pipe.hpp"

namespace kelbo::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What the server knows of a connection; the socket itself belongs to the connection's
// thread alone.
struct ConnectionRecord {
  int descriptor = -1;  // open for as long as the record exists
  bool active = false;  // between the first byte of a request and the end of its reply
  std::thread thread;
};

struct ServerState {
  bool stopping = false;
  std::uint16_t port = 0;
  std::uint64_t next_connection = 0;
  std::map<std::uint64_t, ConnectionRecord> connections;
  std::vector<std::thread> finished;  // threads of ended connections, still to be joined
};

std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = toLowerAscii(text[0]);
  return text;
}

Error listenError(std::int64_t port, const char* step, const boost::system::error_code& error) {
  return Error(concat("listen tcp 0.0.0.0:", port, ": ", step, ": ", lowerFirst(error.message())));
}

bool isTransientAcceptError(const boost::system::error_code& error) {
  namespace errc = boost::system::errc;
  return error == errc::connection_aborted || error == errc::too_many_files_open ||
         error == errc::too_many_files_open_in_system || error == errc::no_buffer_space ||
         error == errc::not_enough_memory || error == errc::interrupted ||
         error == errc::protocol_error;
}

}  // namespace

class HttpServer::Impl {
 public:
  explicit Impl(std::vector<Route> routes) {
    for (Route& route : routes) {
      std::string path = route.path;
      routes_.insert_or_assign(std::move(path), std::move(route));
    }
    platform::ignoreSigpipe();
  }

  ~Impl() {
    close();
    std::vector<std::thread> finished;
    {
      auto state = state_.lock();
      state.waitUntil(changed_, [&] { return state->connections.empty(); });
      finished = std::move(state->finished);
    }
    for (std::thread& thread : finished) thread.join();
  }

  Status listenAndServe(std::int64_t port) {
    if (port < 0 || port > 65535) {
      return Error(concat("listen tcp: address ", port, ": invalid port"));
    }
    if (!wake_.valid())
      return Error(concat("listen tcp 0.0.0.0:", port, ": cannot create a wake-up pipe"));
    auto listener = openListener(port);
    if (!listener) return listener.error();
    tcp::acceptor& acceptor = *listener;
    boost::system::error_code error;
    const std::uint16_t bound_port = acceptor.local_endpoint(error).port();
    {
      auto state = state_.lock();
      if (state->stopping) return success();
      state->port = bound_port;
    }
    Status outcome = acceptLoop(acceptor, bound_port);
    state_.lock()->port = 0;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return outcome;
  }

  void shutdown(std::chrono::steady_clock::time_point deadline) {
    auto state = state_.lock();
    state->stopping = true;
    wake_.wake();
    for (const auto& [id, connection] : state->connections) {
      if (!connection.active) platform::interruptSocket(connection.descriptor);
    }
    if (!state.waitUntil(changed_, deadline, [&] { return state->connections.empty(); })) {
      for (const auto& [id, connection] : state->connections)
        platform::interruptSocket(connection.descriptor);
    }
  }

  void close() {
    auto state = state_.lock();
    state->stopping = true;
    wake_.wake();
    for (const auto& [id, connection] : state->connections)
      platform::interruptSocket(connection.descriptor);
  }

  std::uint16_t localPort() const { return state_.lock()->port; }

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
    acceptor.non_blocking(true, error);  // accept only after the wait says a connection is there
    if (error) return listenError(port, "listen", error);
    return acceptor;
  }

  Status acceptLoop(tcp::acceptor& acceptor, std::uint16_t port) {
    for (;;) {
      joinFinishedThreads();
      if (!waitForConnection(acceptor)) return success();
      tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor.accept(socket, error);
      if (isStopping()) return success();
      if (error == asio::error::would_block || error == asio::error::try_again) continue;
      if (error) {
        if (!isTransientAcceptError(error)) {
          return Error(concat("accept tcp 0.0.0.0:", port, ": ", lowerFirst(error.message())));
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(10));  // back off while out of resources
        continue;
      }
      startConnection(std::move(socket));
    }
  }

  // Blocks until a connection waits on the listener (true) or the server stops (false).
  bool waitForConnection(tcp::acceptor& acceptor) {
    if (isStopping()) return false;
    switch (platform::waitForReadable(acceptor.native_handle(), wake_)) {
      case platform::SocketWait::kReadable:
        return true;
      case platform::SocketWait::kWoken:
        return false;
      case platform::SocketWait::kFailed:
        return !isStopping();
    }
    return false;
  }

  void startConnection(tcp::socket socket) {
    boost::system::error_code ignored;
    socket.non_blocking(false, ignored);  // accepted sockets may inherit the listener's mode
    socket.set_option(tcp::no_delay(true), ignored);
    auto state = state_.lock();
    if (state->stopping) return;
    const std::uint64_t id = state->next_connection++;
    ConnectionRecord& record = state->connections[id];
    record.descriptor = socket.native_handle();
    try {
      // Started under the lock so that the thread finds its record complete.
      record.thread = std::thread(
          [this, id, owned = std::move(socket)]() mutable { serveConnection(id, owned); });
    } catch (const std::system_error&) {
      state->connections.erase(id);  // the socket closed with the discarded task
    }
  }

  void serveConnection(std::uint64_t id, tcp::socket& socket) {
    boost::beast::flat_buffer buffer;
    const auto closing = [this] { return isStopping(); };
    try {
      for (;;) {
        if (buffer.size() == 0) {
          boost::system::error_code error;
          socket.wait(tcp::socket::wait_read, error);
          if (error) break;
        }
        if (!setActive(id, true)) break;
        const bool reusable = detail::serveOneRequest(socket, buffer, routes_, closing);
        if (!setActive(id, false) || !reusable) break;
      }
    } catch (...) {
      // Nothing may escape a connection thread; the connection just ends.
    }
    finishConnection(id, socket);
  }

  // Returns false when the server stops and the connection should end instead.
  bool setActive(std::uint64_t id, bool active) {
    auto state = state_.lock();
    state->connections.at(id).active = active;
    if (!active) changed_.notify_all();
    return !state->stopping;
  }

  void finishConnection(std::uint64_t id, tcp::socket& socket) {
    auto state = state_.lock();
    // Closed under the lock, so that no other thread interrupts a descriptor number reused.
    boost::system::error_code ignored;
    socket.close(ignored);
    const auto record = state->connections.find(id);
    state->finished.push_back(std::move(record->second.thread));
    state->connections.erase(record);
    changed_.notify_all();
  }

  void joinFinishedThreads() {
    std::vector<std::thread> finished = std::move(state_.lock()->finished);
    for (std::thread& thread : finished) thread.join();
  }

  bool isStopping() const { return state_.lock()->stopping; }

  detail::RouteTable routes_;
  asio::io_context io_;
  platform::WakePipe wake_;  // wakes the accept loop when the server stops
  mutable Guarded<ServerState> state_;
  std::condition_variable changed_;  // a connection went idle or ended
};

HttpServer::HttpServer(std::vector<Route> routes)
    : impl_(std::make_unique<Impl>(std::move(routes))) {}

HttpServer::~HttpServer() = default;

Status HttpServer::listenAndServe(std::int64_t port) { return impl_->listenAndServe(port); }

void HttpServer::shutdown(std::chrono::steady_clock::time_point deadline) {
  impl_->shutdown(deadline);
}

void HttpServer::close() { impl_->close(); }

std::uint16_t HttpServer::localPort() const { return impl_->localPort(); }

}  // namespace kelbo::net
