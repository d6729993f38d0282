// Asio's fences trip GCC's ThreadSanitizer warning; its event loop runs on one thread here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "net/http_server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "base/guarded.hpp"
#include "base/text.hpp"
#include "net/detail/beast_exchange.hpp"
#include "net/worker_pool.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/open_file_limit.hpp"
#include "platform/sigpipe.hpp"

namespace kelbo::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using detail::RequestExchange;
using Next = RequestExchange::Next;

// Every read goes into one buffer of the event loop's and only what a request has not used yet
// stays with its connection, so a connection that trickles its head costs little memory.
constexpr std::size_t kReadSize = std::size_t{64} * 1024;
// A connection keeps an emptied buffer up to this size for its next request.
constexpr std::size_t kKeptBufferSize = std::size_t{4} * 1024;
// Descriptors left for everything but connections: log, pipes, child processes, the listener.
constexpr std::uint64_t kDescriptorReserve = 64;
constexpr std::chrono::seconds kWorkerIdleExit{10};
constexpr std::chrono::milliseconds kAcceptBackoff{10};
// How long a connection closed after its reply may take to send the rest of its request.
constexpr std::chrono::seconds kLingerTime{2};

class Connection;

struct ConnectionEntry {
  std::weak_ptr<Connection> connection;
  bool awaiting_head = true;  // its next (or first) request head is not complete yet
  bool idle = true;           // not a byte of that request has arrived
};

struct ServerState {
  bool stopping = false;
  bool listening = false;
  std::uint16_t port = 0;
  std::optional<Error> failure;  // accepting failed for good
  std::uint64_t next_connection = 0;
  std::map<std::uint64_t, ConnectionEntry> connections;  // oldest first
};

// What the server and its connections share. The event loop's thread is the only one that
// touches sockets; worker threads run handlers and hand the replies back to it.
struct ServerCore {
  ServerCore(std::vector<Route> route_list, ServerLimits server_limits) : limits(server_limits) {
    for (Route& route : route_list) {
      std::string path = route.path;
      routes.insert_or_assign(std::move(path), std::move(route));
    }
  }

  bool stopping() { return state.lock()->stopping; }
  bool isOpen(std::uint64_t id) { return state.lock()->connections.contains(id); }

  void note(std::uint64_t id, bool awaiting_head, bool idle) {
    auto locked = state.lock();
    const auto entry = locked->connections.find(id);
    if (entry == locked->connections.end()) return;
    entry->second.awaiting_head = awaiting_head;
    entry->second.idle = idle;
  }

  void forget(std::uint64_t id) {
    auto locked = state.lock();
    if (locked->connections.erase(id) != 0) changed.notify_all();
  }

  detail::RouteTable routes;
  const ServerLimits limits;
  // Declared before the event loop: connections still queued there leave their entries when
  // the loop is destroyed.
  Guarded<ServerState> state;
  std::condition_variable changed;  // stopping began, the listener closed, a connection ended
  asio::io_context io{1};
  // The event loop's alone. Left uninitialised, so that only the pages reads reach cost memory.
  std::unique_ptr<char[]> read_buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
  WorkerPool workers{kWorkerIdleExit};
};

// Whether a read took as much as the buffer holds, so that more may be waiting.
bool filledReadBuffer(std::string_view bytes) { return bytes.size() == kReadSize; }

// What a connection knows of its socket's unread bytes. The event loop reports readiness once
// per arrival, so a wait is right only straight after a read that left nothing behind.
enum class Unread {
  kUnknown,  // time passed since the last read: try reading before waiting
  kNone,     // the last read, just now, took everything there was
  kMaybe,    // the last read filled the buffer: read again
};

// One accepted connection, from its first byte to its close; lives as long as an operation or
// a handler holds it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerCore& core, tcp::socket socket, std::uint64_t id)
      : core_(core), socket_(std::move(socket)), timer_(core.io), id_(id) {}
  ~Connection() { core_.forget(id_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start() {
    beast::error_code error;
    socket_.non_blocking(true, error);
    if (error) return close();
    expireAfter(core_.limits.head_timeout);
    beginRequest();
  }

  // Closes at once; what is in progress is cut off.
  void close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
    core_.forget(id_);
  }

 private:
  // The connection closes once `after` has passed, unless a later call moves that moment.
  // Moving it later costs nothing: the running timer, when it fires, finds the new moment.
  void expireAfter(std::chrono::milliseconds after) {
    deadline_ = std::chrono::steady_clock::now() + after;
    if (!timer_running_ || timer_.expiry() > deadline_) startTimer();
  }

  void expireNever() { deadline_ = std::chrono::steady_clock::time_point::max(); }

  void startTimer() {
    timer_running_ = true;
    timer_.expires_at(deadline_);
    timer_.async_wait([weak = weak_from_this()](const beast::error_code& error) {
      const auto self = weak.lock();
      if (!self || error == asio::error::operation_aborted) return;  // gone, or restarted
      self->onTimer();
    });
  }

  void onTimer() {
    timer_running_ = false;
    if (closed_ || deadline_ == std::chrono::steady_clock::time_point::max()) return;
    if (std::chrono::steady_clock::now() >= deadline_) return close();
    startTimer();
  }

  void beginRequest() {
    exchange_.emplace(core_.routes);
    head_complete_ = false;
    advance(Unread::kUnknown);
  }

  void advance(Unread unread) {
    const RequestExchange::Step step = exchange_->advance(unused_);
    unused_.erase(0, step.used);
    if (!head_complete_ && exchange_->headComplete()) {
      head_complete_ = true;
      core_.note(id_, false, false);
      expireAfter(core_.limits.body_timeout);
    }
    switch (step.next) {
      case Next::kRead:
        return read(unread);
      case Next::kWrite:
        return write(exchange_->takeOutput(), &Connection::advanceAfterWrite);
      case Next::kHandle:
        return handle();
      case Next::kReplyAndClose:
        return write(exchange_->takeOutput(), &Connection::closeAfterReply);
      case Next::kClose:
        return close();
    }
  }

  void advanceAfterWrite() { advance(Unread::kUnknown); }

  void read(Unread unread) {
    switch (unread) {
      case Unread::kNone:
        return awaitReadable(&Connection::receive);
      case Unread::kMaybe:
        return later(&Connection::receive);  // so that a long body is not one deep call chain
      case Unread::kUnknown:
        return receive();
    }
  }

  using Then = void (Connection::*)();

  void awaitReadable(Then then) {
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this(), then](const beast::error_code& error) {
                         if (error || self->closed_) return self->close();
                         ((*self).*then)();
                       });
  }

  // Runs `then` from the event loop, after what is waiting there.
  void later(Then then) {
    asio::post(core_.io, [self = shared_from_this(), then] {
      if (!self->closed_) ((*self).*then)();
    });
  }

  // What the socket holds, read into the event loop's buffer without waiting. Nothing when
  // it holds nothing yet (`again` then runs once it does) or when the connection ended.
  std::optional<std::string_view> readNow(Then again) {
    for (;;) {
      beast::error_code error;
      const std::size_t read =
          socket_.read_some(asio::buffer(core_.read_buffer.get(), kReadSize), error);
      if (!error) return std::string_view(core_.read_buffer.get(), read);
      if (error == asio::error::interrupted) continue;
      if (error == asio::error::would_block || error == asio::error::try_again) {
        awaitReadable(again);
      } else {
        close();  // the peer left, or the connection broke
      }
      return std::nullopt;
    }
  }

  void receive() {
    const std::optional<std::string_view> bytes = readNow(&Connection::receive);
    if (!bytes) return;
    unused_.append(*bytes);
    if (idle_) {
      idle_ = false;
      core_.note(id_, true, false);
      // A later request's head has its own time from its first byte.
      if (!first_request_) expireAfter(core_.limits.head_timeout);
    }
    advance(filledReadBuffer(*bytes) ? Unread::kMaybe : Unread::kNone);
  }

  void write(std::string bytes, Then then) {
    output_ = std::move(bytes);
    asio::async_write(socket_, asio::buffer(output_),
                      [self = shared_from_this(), then](beast::error_code error, std::size_t) {
                        if (error || self->closed_) return self->close();
                        ((*self).*then)();
                      });
  }

  void handle() {
    expireNever();  // the handler and the reply take what time they need
    std::optional<RequestExchange::Reply> reply;
    try {
      reply = exchange_->respondAtOnce(core_.stopping());
    } catch (...) {
      return close();  // out of memory while laying out the reply
    }
    if (reply) return writeReply(std::move(*reply));
    core_.workers.run([self = shared_from_this()] { self->respondOnWorker(); });
  }

  // Runs on a worker thread; the event loop leaves the exchange alone meanwhile.
  void respondOnWorker() {
    if (!core_.isOpen(id_)) return;  // cut off before its handler started
    std::optional<RequestExchange::Reply> reply;
    try {
      reply = exchange_->respond(core_.stopping());
    } catch (...) {
      // Out of memory while laying out the reply: the connection ends without one.
    }
    asio::post(core_.io, [self = shared_from_this(), reply = std::move(reply)]() mutable {
      if (!reply) return self->close();
      self->writeReply(std::move(*reply));
    });
  }

  void writeReply(RequestExchange::Reply reply) {
    if (closed_) return;  // closed while its handler ran
    write(std::move(reply.bytes),
          reply.keep_alive ? &Connection::nextRequest : &Connection::closeAfterReply);
  }

  void nextRequest() {
    if (core_.stopping()) return close();
    first_request_ = false;
    idle_ = unused_.empty();
    core_.note(id_, true, idle_);
    if (idle_ && unused_.capacity() > kKeptBufferSize) std::string().swap(unused_);
    expireAfter(idle_ ? core_.limits.idle_timeout : core_.limits.head_timeout);
    beginRequest();
  }

  // Ends its side and reads what the peer still sends for a short while, so that the reply
  // is not lost to a reset caused by unread request bytes.
  void closeAfterReply() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    expireAfter(kLingerTime);
    core_.note(id_, true, true);  // worth nothing more: the first to go when room is needed
    std::string().swap(unused_);
    discardUntilEnd();
  }

  void discardUntilEnd() {
    const std::optional<std::string_view> bytes = readNow(&Connection::discardUntilEnd);
    if (!bytes) return;
    if (filledReadBuffer(*bytes)) return later(&Connection::discardUntilEnd);
    awaitReadable(&Connection::discardUntilEnd);
  }

  ServerCore& core_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool timer_running_ = false;
  const std::uint64_t id_;
  std::string unused_;  // bytes read and not yet taken by a request
  std::optional<RequestExchange> exchange_;
  std::string output_;
  bool head_complete_ = false;
  bool idle_ = true;
  bool first_request_ = true;
  bool closed_ = false;
};

std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = toLowerAscii(text[0]);
  return text;
}

Error listenError(std::int64_t port, const char* step, const boost::system::error_code& error) {
  return Error(concat("listen tcp 0.0.0.0:", port, ": ", step, ": ", lowerFirst(error.message())));
}

bool isOutOfDescriptors(const boost::system::error_code& error) {
  namespace errc = boost::system::errc;
  return error == errc::too_many_files_open || error == errc::too_many_files_open_in_system;
}

bool isTransientAcceptError(const boost::system::error_code& error) {
  namespace errc = boost::system::errc;
  return isOutOfDescriptors(error) || error == errc::connection_aborted ||
         error == errc::no_buffer_space || error == errc::not_enough_memory ||
         error == errc::interrupted || error == errc::protocol_error;
}

// Connections allowed before the oldest waiting for its head makes room for a new one.
std::size_t connectionCap(std::size_t configured, std::uint64_t open_file_limit) {
  const std::uint64_t room = open_file_limit > 2 * kDescriptorReserve
                                 ? open_file_limit - kDescriptorReserve
                                 : open_file_limit / 2;
  return static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(configured, room)));
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(std::vector<Route> routes, ServerLimits limits)
      : core_(std::move(routes), limits), backoff_(core_.io) {
    platform::ignoreSigpipe();
  }

  ~Impl() {
    close();
    if (io_thread_.joinable()) {
      asio::post(core_.io, [this] { core_.io.stop(); });
      io_thread_.join();
    }
  }

  Status bind(std::int64_t port) {
    if (port < 0 || port > 65535) {
      return Error(concat("listen tcp: address ", port, ": invalid port"));
    }
    if (core_.stopping()) return success();
    cap_ = connectionCap(core_.limits.max_connections, platform::raiseOpenFileLimit());
    tcp::acceptor acceptor(core_.io);
    const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port));
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (error) return listenError(port, "socket", error);
    // Programs we start (the listener's HTTP helper) must not hold the port after we exit.
    platform::setCloseOnExec(acceptor.native_handle());
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (error) return listenError(port, "setsockopt", error);
    acceptor.bind(endpoint, error);
    if (error) return listenError(port, "bind", error);
    acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return listenError(port, "listen", error);
    const std::uint16_t bound_port = acceptor.local_endpoint(error).port();
    acceptor_.emplace(std::move(acceptor));
    auto state = core_.state.lock();
    state->listening = true;
    state->port = bound_port;
    return success();
  }

  Status serve() {
    {
      auto state = core_.state.lock();
      if (state->stopping) {
        if (!io_thread_.joinable()) closeListener(*state);  // nothing else touches it yet
        return success();
      }
      if (!acceptor_) return Error("serve: no port is bound");
    }
    asio::post(core_.io, [this] { accept(); });
    if (!io_thread_.joinable()) {
      io_thread_ = std::thread([this] { runEventLoop(); });
    }
    auto state = core_.state.lock();
    state.waitUntil(core_.changed,
                    [&] { return (state->stopping || state->failure) && !state->listening; });
    if (state->failure) return *state->failure;
    return success();
  }

  void shutdown(std::chrono::steady_clock::time_point deadline) {
    beginStopping();
    asio::post(core_.io, [this] {
      stopListening();
      closeConnections(true);
    });
    bool drained = false;
    {
      auto state = core_.state.lock();
      drained =
          state.waitUntil(core_.changed, deadline, [&] { return state->connections.empty(); });
    }
    if (!drained) asio::post(core_.io, [this] { closeConnections(false); });
  }

  void close() {
    beginStopping();
    asio::post(core_.io, [this] {
      stopListening();
      closeConnections(false);
    });
  }

  std::uint16_t localPort() { return core_.state.lock()->port; }

 private:
  void runEventLoop() {
    const auto busy = asio::make_work_guard(core_.io);
    for (;;) {
      try {
        core_.io.run();
        return;
      } catch (...) {
        // One connection's operation failed beyond its own handling (out of memory, say);
        // that connection is gone with it, and the loop goes on serving the others.
      }
    }
  }

  void beginStopping() {
    auto state = core_.state.lock();
    state->stopping = true;
    core_.changed.notify_all();
  }

  void closeListener(ServerState& state) {
    if (acceptor_) {
      boost::system::error_code ignored;
      acceptor_->close(ignored);
      acceptor_.reset();
    }
    state.listening = false;
    state.port = 0;
    core_.changed.notify_all();
  }

  // On the event loop from here on.
  void stopListening() {
    backoff_.cancel();
    closeListener(*core_.state.lock());
  }

  void closeConnections(bool idle_only) {
    std::vector<std::shared_ptr<Connection>> chosen;
    {
      // Named, so that the lock is held for the whole walk (a temporary in the loop's range
      // would release it before the first step).
      auto state = core_.state.lock();
      for (const auto& [id, entry] : state->connections) {
        if (idle_only && !(entry.awaiting_head && entry.idle)) continue;
        if (auto connection = entry.connection.lock()) chosen.push_back(std::move(connection));
      }
    }
    for (const auto& connection : chosen) connection->close();
  }

  // The connection accepted first among those still waiting for a request head, if any.
  std::shared_ptr<Connection> oldestAwaitingHead() {
    auto state = core_.state.lock();
    for (const auto& [id, entry] : state->connections) {
      if (!entry.awaiting_head) continue;
      if (auto connection = entry.connection.lock()) return connection;
    }
    return nullptr;
  }

  bool evictOldestAwaitingHead() {
    const std::shared_ptr<Connection> oldest = oldestAwaitingHead();
    if (oldest) oldest->close();
    return oldest != nullptr;
  }

  void accept() {
    if (!acceptor_) return;
    acceptor_->async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
      onAccept(error, std::move(socket));
    });
  }

  void onAccept(const boost::system::error_code& error, tcp::socket socket) {
    if (!acceptor_ || error == asio::error::operation_aborted) return;
    if (!error) {
      platform::setCloseOnExec(socket.native_handle());
      startConnection(std::move(socket));
      return accept();
    }
    if (isOutOfDescriptors(error) && evictOldestAwaitingHead()) return accept();
    if (isTransientAcceptError(error)) {
      backoff_.expires_after(kAcceptBackoff);  // out of resources: try again shortly
      backoff_.async_wait([this](const boost::system::error_code& waited) {
        if (!waited) accept();
      });
      return;
    }
    auto state = core_.state.lock();
    state->failure =
        Error(concat("accept tcp 0.0.0.0:", state->port, ": ", lowerFirst(error.message())));
    closeListener(*state);
  }

  void startConnection(tcp::socket socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::size_t open = 0;
    {
      auto state = core_.state.lock();
      if (state->stopping) return;
      open = state->connections.size();
    }
    // A flood of connections that never finish their heads must not lock out everyone else.
    if (open >= cap_) evictOldestAwaitingHead();
    std::shared_ptr<Connection> connection;
    {
      auto state = core_.state.lock();
      const std::uint64_t id = state->next_connection++;
      connection = std::make_shared<Connection>(core_, std::move(socket), id);
      state->connections.emplace(id, ConnectionEntry{connection});
    }
    connection->start();
  }

  ServerCore core_;
  std::size_t cap_ = 0;
  std::optional<tcp::acceptor> acceptor_;  // the event loop's alone once serving began
  asio::steady_timer backoff_;
  std::thread io_thread_;
};

HttpServer::HttpServer(std::vector<Route> routes, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(routes), limits)) {}

HttpServer::~HttpServer() = default;

Status HttpServer::bind(std::int64_t port) { return impl_->bind(port); }

Status HttpServer::serve() { return impl_->serve(); }

Status HttpServer::listenAndServe(std::int64_t port) {
  KELBO_TRY(impl_->bind(port));
  return impl_->serve();
}

void HttpServer::shutdown(std::chrono::steady_clock::time_point deadline) {
  impl_->shutdown(deadline);
}

void HttpServer::close() { impl_->close(); }

std::uint16_t HttpServer::localPort() const { return impl_->localPort(); }

}  // namespace kelbo::net
