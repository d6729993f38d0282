#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "net/http_server.hpp"

namespace kelbo::net::detail {

using RouteTable = std::unordered_map<std::string, Route>;

// One request's way through a connection, apart from the connection itself: bytes go in, and
// the exchange says what the connection has to do next. The live server and the in-memory
// entry point below share it, so that both parse and answer alike.
class RequestExchange {
 public:
  enum class Next {
    kRead,           // more bytes are needed
    kWrite,          // write takeOutput() (an interim "100 Continue"), then advance again
    kHandle,         // the request is complete: respond(), write the reply
    kReplyAndClose,  // write takeOutput() (an error reply), then close the connection
    kClose,          // close the connection without an answer
  };
  struct Step {
    Next next;
    std::size_t used;  // bytes of the input consumed
  };
  struct Reply {
    std::string bytes;
    bool keep_alive = false;  // the connection may carry another request
  };

  explicit RequestExchange(const RouteTable& routes);
  ~RequestExchange();
  RequestExchange(const RequestExchange&) = delete;
  RequestExchange& operator=(const RequestExchange&) = delete;

  // Parses what it can of `input` (the bytes received and not yet used).
  Step advance(std::string_view input);

  // Whether the request head has been read in full.
  [[nodiscard]] bool headComplete() const;

  // The bytes to write for kWrite and kReplyAndClose.
  std::string takeOutput();

  // Runs the route's handler (or answers 404) and lays out the reply; `closing` keeps the
  // connection from being reused.
  Reply respond(bool closing);

  // The reply of the route's quick handler (or the 404), when it gives one; otherwise nothing,
  // and respond() is still to come.
  std::optional<Reply> respondAtOnce(bool closing);

 private:
  struct State;
  // An error reply when the head cannot be served; otherwise picks the route.
  std::optional<std::string> acceptHead();
  Reply layOut(const ServerResponse& response, bool closing) const;
  Step readBody(std::string_view input);

  std::unique_ptr<State> state_;
};

// The bytes a connection would receive from a server with `routes` when its peer sends `input`
// and then ends its side: every reply, as written, one after another. Handlers run inline.
std::string answerInMemory(const RouteTable& routes, std::string_view input);

}  // namespace kelbo::net::detail
