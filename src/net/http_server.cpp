// Asio's fences trip GCC's ThreadSanitizer warning; its event loop runs on one thread here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "net/http_server.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>

#include "base/guarded.hpp"
#include "base/text.hpp"
#include "net/detail/server_connection.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/open_file_limit.hpp"
#include "platform/sigpipe.hpp"

namespace kelbo::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Descriptors left for everything but connections: log, pipes, child processes, the listener.
constexpr std::uint64_t kDescriptorReserve = 64;
// Without a pause, a lasting shortage would make the accept loop spin.
constexpr std::chrono::milliseconds kAcceptBackoff{10};

// System messages start with a capital; inside a longer error text "Address already in use" reads
// "address already in use".
std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = toLowerAscii(text[0]);
  return text;
}

Error listenError(std::int64_t port, const char* step, const boost::system::error_code& error) {
  return Error(concat("listen tcp 0.0.0.0:", port, ": ", step, ": ", lowerFirst(error.message())));
}

// Covers both the process's own limit and the system-wide one.
bool isOutOfDescriptors(const boost::system::error_code& error) {
  namespace errc = boost::system::errc;
  return error == errc::too_many_files_open || error == errc::too_many_files_open_in_system;
}

// Errors after which the listener is still usable. Any other accept error, apart from the abort
// that closing causes, makes onAccept() give up the listener for good.
bool isTransientAcceptError(const boost::system::error_code& error) {
  namespace errc = boost::system::errc;
  return isOutOfDescriptors(error) || error == errc::connection_aborted ||
         error == errc::no_buffer_space || error == errc::not_enough_memory ||
         error == errc::interrupted || error == errc::protocol_error;
}

// Connections allowed before the oldest waiting for its head makes room for a new one.
std::size_t connectionCap(std::size_t configured, std::uint64_t open_file_limit) {
  // A limit of 1024 leaves room for 960 connections; a limit of 100 is not above 128, so half of
  // it, 50, is used. The result is at least 1 even when the limit is tiny.
  const std::uint64_t room = open_file_limit > 2 * kDescriptorReserve
                                 ? open_file_limit - kDescriptorReserve
                                 : open_file_limit / 2;
  return static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(configured, room)));
}

// The listener as serve() and the stopping calls see it.
struct ListenerState {
  // Never reset: once stopping, the server cannot be bound or served again.
  bool stopping = false;
  bool listening = false;
  std::uint16_t port = 0;
  std::optional<Error> failure;  // accepting failed for good
};

}  // namespace

// Splits the work between the caller's threads and one event-loop thread. The public calls change
// the guarded listener state and post anything that touches sockets to the loop; serve() only
// sleeps until that state says the listener has closed.
class HttpServer::Impl {
 public:
  Impl(std::vector<Route> routes, ServerLimits limits)
      : server_(std::move(routes), limits), backoff_(server_.io) {
    platform::ignoreSigpipe();
  }

  ~Impl() {
    close();
    if (io_thread_.joinable()) {
      // Posted rather than called directly, so that the closing work close() has just queued runs
      // before the loop ends.
      asio::post(server_.io, [this] { server_.io.stop(); });
      io_thread_.join();
    }
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Status bind(std::int64_t port) {
    // Checked before the narrowing cast below, which would turn 65536 into 0, a request for any
    // free port.
    if (port < 0 || port > 65535) {
      return Error(concat("listen tcp: address ", port, ": invalid port"));
    }
    if (listener_.lock()->stopping) return success();
    cap_ = connectionCap(server_.limits.max_connections, platform::raiseOpenFileLimit());
    // Kept local until every step has succeeded: a failure on the way closes the socket and leaves
    // acceptor_ as it was.
    tcp::acceptor acceptor(server_.io);
    const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port));
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (error) return listenError(port, "socket", error);
    // Programs we start must not hold the port after we exit.
    platform::setCloseOnExec(acceptor.native_handle());
    // Lets a restarted server bind while connections of the previous run linger in TIME_WAIT.
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (error) return listenError(port, "setsockopt", error);
    acceptor.bind(endpoint, error);
    if (error) return listenError(port, "bind", error);
    acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return listenError(port, "listen", error);
    // Read back because port 0 makes the system choose one.
    const std::uint16_t bound_port = acceptor.local_endpoint(error).port();
    acceptor_.emplace(std::move(acceptor));
    auto listener = listener_.lock();
    listener->listening = true;
    listener->port = bound_port;
    return success();
  }

  Status serve() {
    {
      auto listener = listener_.lock();
      if (listener->stopping) {
        // With no loop thread, the closing that shutdown() or close() posted has nobody to run it,
        // so the listener is closed here.
        if (!io_thread_.joinable()) closeListener(*listener);  // nothing else touches it yet
        return success();
      }
      if (!acceptor_) return Error("serve: no port is bound");
    }
    // Posted, so that the acceptor is used on the loop's thread alone from now on.
    asio::post(server_.io, [this] { accept(); });
    if (!io_thread_.joinable()) io_thread_ = std::thread([this] { runEventLoop(); });
    auto listener = listener_.lock();
    // Waits for the listener to be closed as well, not just for stopping to begin, so the port is
    // released by the time serve() returns.
    listener.waitUntil(listener_changed_, [&] {
      return (listener->stopping || listener->failure) && !listener->listening;
    });
    if (listener->failure) return *listener->failure;
    return success();
  }

  // Blocks while the loop closes connections, so it must not be called on the event loop. Stopping
  // is flagged first, which makes connections close after their current reply instead of waiting
  // for another request.
  void shutdown(std::chrono::steady_clock::time_point deadline) {
    beginStopping();
    asio::post(server_.io, [this] {
      stopListening();
      server_.connections.closeIdle();
    });
    if (!server_.connections.waitUntilEmpty(deadline)) {
      asio::post(server_.io, [this] { server_.connections.closeAll(); });
    }
  }

  void close() {
    beginStopping();
    asio::post(server_.io, [this] {
      stopListening();
      server_.connections.closeAll();
    });
  }

  std::uint16_t localPort() { return listener_.lock()->port; }

 private:
  void runEventLoop() {
    // Keeps run() from returning when nothing is pending, for instance after the listener has
    // closed while a handler on a worker has yet to post its reply. Only the destructor's stop()
    // ends the loop.
    const auto busy = asio::make_work_guard(server_.io);
    for (;;) {
      try {
        server_.io.run();
        return;
      } catch (...) {
        // One connection's step failed beyond its own handling (out of memory, say); that
        // connection is gone with it, and the loop goes on serving the others.
      }
    }
  }

  void beginStopping() {
    server_.connections.beginStopping();
    listener_.lock()->stopping = true;
    listener_changed_.notify_all();
  }

  // The caller holds the lock and passes the state in, so a failure and the closing become visible
  // together. May be called again after the listener has gone.
  void closeListener(ListenerState& listener) {
    if (acceptor_) {
      boost::system::error_code ignored;
      acceptor_->close(ignored);
      acceptor_.reset();
    }
    listener.listening = false;
    listener.port = 0;
    listener_changed_.notify_all();
  }

  // On the event loop from here on.
  void stopListening() {
    // A cancelled wait completes with an error and so does not call accept() again.
    backoff_.cancel();
    closeListener(*listener_.lock());
  }

  void accept() {
    // The listener may have closed while this call was queued, or after the back-off timer had
    // already fired.
    if (!acceptor_) return;
    acceptor_->async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
      onAccept(error, std::move(socket));
    });
  }

  void onAccept(const boost::system::error_code& error, tcp::socket socket) {
    // An accept can complete just before the listener closes; its socket is then dropped, which
    // closes it.
    if (!acceptor_ || error == asio::error::operation_aborted) return;
    if (!error) {
      platform::setCloseOnExec(socket.native_handle());
      // A flood of connections that never finish their heads must not lock out everyone else.
      if (server_.connections.size() >= cap_) server_.connections.closeOldestAwaitingHead();
      detail::serveConnection(server_, std::move(socket));
      return accept();
    }
    // Closing a connection frees a descriptor, so accepting is retried at once; the pause below is
    // for when none could be closed.
    if (isOutOfDescriptors(error) && server_.connections.closeOldestAwaitingHead()) {
      return accept();
    }
    if (isTransientAcceptError(error)) {
      backoff_.expires_after(kAcceptBackoff);  // out of resources: try again shortly
      backoff_.async_wait([this](const boost::system::error_code& waited) {
        if (!waited) accept();
      });
      return;
    }
    auto listener = listener_.lock();
    // Set before closeListener(), which resets the port this message names and wakes serve() to
    // read the failure.
    listener->failure =
        Error(concat("accept tcp 0.0.0.0:", listener->port, ": ", lowerFirst(error.message())));
    closeListener(*listener);
  }

  // Declared before the acceptor and the timer, which use its event loop and must be destroyed
  // first.
  detail::ServerContext server_;
  Guarded<ListenerState> listener_;
  std::condition_variable listener_changed_;  // stopping began, or the listener closed
  std::size_t cap_ = 0;
  std::optional<tcp::acceptor> acceptor_;  // the event loop's alone once serving began
  asio::steady_timer backoff_;
  // Started by the first serve() that finds a bound port, and joined only by the destructor, so
  // replies can still go out after serve() returns.
  std::thread io_thread_;
};

HttpServer::HttpServer(std::vector<Route> routes, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(routes), limits)) {}

// Defined here, where Impl is a complete type, as unique_ptr needs to delete it.
HttpServer::~HttpServer() = default;

Status HttpServer::bind(std::int64_t port) { return impl_->bind(port); }

Status HttpServer::serve() { return impl_->serve(); }

Status HttpServer::listenAndServe(std::int64_t port) {
  // If stopping has begun, bind() succeeds without binding and serve() then returns success at
  // once.
  KELBO_TRY(impl_->bind(port));
  return impl_->serve();
}

void HttpServer::shutdown(std::chrono::steady_clock::time_point deadline) {
  impl_->shutdown(deadline);
}

void HttpServer::close() { impl_->close(); }

std::uint16_t HttpServer::localPort() const { return impl_->localPort(); }

}  // namespace kelbo::net
