// Asio's fences trip GCC's ThreadSanitizer warning; its event loop runs on one thread here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "net/detail/server_connection.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "net/detail/http_messages.hpp"

namespace kelbo::net::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds kWorkerIdleExit{10};
// Bodies sent to paths nobody serves are read up to this size to keep the connection.
constexpr std::size_t kUnroutedBodyLimit = 1 << 20;
// What one read of a head asks for: a connection that trickles costs no more than this.
constexpr std::size_t kHeadReadSize = 4096;
// How long a connection closed after its reply may take to send the rest of its request.
constexpr std::chrono::seconds kLingerTime{2};

// Whether the client's bytes broke HTTP's rules, rather than the connection ending early.
bool isMalformed(const beast::error_code& error) {
  return error.category() == make_error_code(http::error::bad_version).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

ServerResponse answer(const Route* route, const ServerRequest& request) {
  if (route == nullptr) return plainTextError(404, "404 page not found");
  try {
    return route->handler(request);
  } catch (...) {
    return plainTextError(500, "internal server error");
  }
}

}  // namespace

ServerContext::ServerContext(std::vector<Route> route_list, ServerLimits server_limits)
    : limits(server_limits), workers(kWorkerIdleExit) {
  for (Route& route : route_list) {
    std::string path = route.path;
    routes.insert_or_assign(std::move(path), std::move(route));
  }
}

// One accepted connection as one chain of asynchronous steps, request after request; it lives
// as long as a step or a handler holds it. The stream's expiry is the time-out of whatever the
// connection is waiting for.
class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
 public:
  ServerConnection(ServerContext& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)) {}
  ~ServerConnection() {
    if (id_) server_.connections.remove(*id_);
  }
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  void start(std::uint64_t id) {
    id_ = id;
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    stream_.expires_after(server_.limits.head_timeout);  // from the connection's start
    newRequest();
    readHead();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    server_.connections.remove(*id_);
  }

 private:
  using Then = void (ServerConnection::*)();

  void setPhase(ConnectionPhase phase) {
    phase_ = phase;
    server_.connections.setPhase(*id_, phase);
  }

  void newRequest() {
    parser_.emplace();
    limitParser(*parser_);
    head_bytes_ = 0;
    route_ = nullptr;
  }

  void readHead() {
    stream_.async_read_some(
        buffer_.prepare(kHeadReadSize),
        [self = shared_from_this()](const beast::error_code& error, std::size_t received) {
          self->onHeadBytes(error, received);
        });
  }

  void onHeadBytes(const beast::error_code& error, std::size_t received) {
    if (error || closed_) return close();
    buffer_.commit(received);
    if (phase_ == ConnectionPhase::kIdle) {
      // A later request's head has its own time from its first byte.
      if (!first_request_) stream_.expires_after(server_.limits.head_timeout);
      setPhase(ConnectionPhase::kHead);
    }
    parseHead();
  }

  void parseHead() {
    beast::error_code error;
    const std::size_t used = parser_->put(buffer_.data(), error);
    buffer_.consume(used);
    head_bytes_ += used;
    // The parser bounds what one call sees, and takes a head's complete lines as they come:
    // the head as a whole is bounded here, whether it is still arriving or has just ended.
    if (error == http::error::need_more) {
      if (head_bytes_ + buffer_.size() < kHeaderLimit) return readHead();
      error = http::error::header_limit;
    }
    if (!error && head_bytes_ > kHeaderLimit) error = http::error::header_limit;
    if (error == http::error::header_limit) return refuse(431, "request header fields too large");
    if (error) return refuse(400, "bad request");
    onHead();
  }

  void onHead() {
    setPhase(ConnectionPhase::kBusy);
    stream_.expires_after(server_.limits.body_timeout);
    if (hasUnframeableTransferEncoding(*parser_)) return refuse(400, "bad request");
    request_ = requestHead(*parser_);
    const auto found = server_.routes.find(request_.path);
    route_ = found == server_.routes.end() ? nullptr : &found->second;
    const std::size_t limit = route_ != nullptr ? route_->max_body : kUnroutedBodyLimit;
    const auto declared = parser_->content_length();
    if (rejectsOversized() && declared && *declared > limit) {
      return refuse(413, "request body too large");
    }
    parser_->get().body().limit = limit;
    if (expectsContinue(*parser_)) return write(continueReply(), &ServerConnection::readBody);
    readBody();
  }

  [[nodiscard]] bool rejectsOversized() const {
    return route_ != nullptr && route_->oversized == OversizedBody::kReject;
  }

  void readBody() {
    if (parser_->is_done()) return handOff();
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                       self->onBody(error);
                     });
  }

  void onBody(const beast::error_code& error) {
    if (closed_) return;
    if (error == http::error::body_limit) {
      if (rejectsOversized()) return refuse(413, "request body too large");
      return handOff();  // the handler sees the first bytes; the rest is never read
    }
    if (isMalformed(error)) return refuse(400, "bad request");
    if (error) return close();
    handOff();
  }

  // Runs the handler on a worker thread; the reply comes back to the event loop.
  void handOff() {
    stream_.expires_never();  // the handler and the reply take what time they need
    request_.body = std::move(parser_->get().body().bytes);
    server_.workers.run([self = shared_from_this(), route = route_, request = std::move(request_)] {
      if (!self->server_.connections.isOpen(*self->id_)) return;  // cut off meanwhile
      ServerResponse response = answer(route, request);
      asio::post(self->server_.io, [self, response = std::move(response)]() mutable {
        self->reply(std::move(response));
      });
    });
  }

  void reply(ServerResponse response) {
    if (closed_) return;  // closed while its handler ran
    const auto& head = parser_->get();
    const bool keep_alive =
        head.keep_alive() && parser_->is_done() && !server_.connections.stopping();
    write(responseOf(std::move(response), head.version(), keep_alive,
                     head.method() == http::verb::head),
          keep_alive ? &ServerConnection::nextRequest : &ServerConnection::closeAfterReply);
  }

  // Answers a request that cannot be served, then closes.
  void refuse(int status, std::string_view message) {
    write(refusal(status, message), &ServerConnection::closeAfterReply);
  }

  void write(Response response, Then then) {
    response_ = std::move(response);
    http::async_write(
        stream_, response_,
        [self = shared_from_this(), then](const beast::error_code& error, std::size_t) {
          if (error || self->closed_) return self->close();
          ((*self).*then)();
        });
  }

  void nextRequest() {
    if (server_.connections.stopping()) return close();
    first_request_ = false;
    newRequest();
    if (buffer_.size() != 0) {  // the next request came with the last one
      setPhase(ConnectionPhase::kHead);
      stream_.expires_after(server_.limits.head_timeout);
      return parseHead();
    }
    setPhase(ConnectionPhase::kIdle);
    stream_.expires_after(server_.limits.idle_timeout);
    readHead();
  }

  // Ends its side and reads what the peer still sends for a short while, so that the reply
  // is not lost to a reset caused by unread request bytes.
  void closeAfterReply() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    setPhase(ConnectionPhase::kIdle);  // worth nothing more: the first to go when room is needed
    discardUntilEnd();
  }

  void discardUntilEnd() {
    buffer_.clear();
    stream_.async_read_some(
        buffer_.prepare(kHeadReadSize),
        [self = shared_from_this()](const beast::error_code& error, std::size_t) {
          if (error || self->closed_) return self->close();
          self->discardUntilEnd();
        });
  }

  ServerContext& server_;
  beast::tcp_stream stream_;
  std::optional<std::uint64_t> id_;  // set once, before the first step
  beast::flat_buffer buffer_;        // bytes read and not yet taken by a request
  std::optional<RequestParser> parser_;
  std::size_t head_bytes_ = 0;  // bytes of the head the parser has taken so far
  ServerRequest request_;
  const Route* route_ = nullptr;
  Response response_;  // the reply being written
  ConnectionPhase phase_ = ConnectionPhase::kIdle;
  bool first_request_ = true;
  bool closed_ = false;
};

void serveConnection(ServerContext& server, tcp::socket socket) {
  auto connection = std::make_shared<ServerConnection>(server, std::move(socket));
  const std::optional<std::uint64_t> id = server.connections.add(connection);
  if (!id) return;  // stopping: the socket closes with the connection
  connection->start(*id);
}

void closeConnection(ServerConnection& connection) { connection.close(); }

}  // namespace kelbo::net::detail
