#pragma once

#include <algorithm>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "net/http_server.hpp"

namespace kelbo::net::detail {

// The largest request head served; a longer one is answered 431.
inline constexpr std::size_t kHeaderLimit = std::size_t{64} * 1024;

// A request body kept up to its route's limit. The first byte past the limit ends the read
// with http::error::body_limit, so that what follows is never read. Beast names the members.
struct CappedBody {
  struct value_type {  // NOLINT(readability-identifier-naming)
    std::string bytes;
    std::size_t limit = std::numeric_limits<std::size_t>::max();
  };

  class reader {  // NOLINT(readability-identifier-naming)
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>& /*head*/, value_type& body)
        : body_(body) {}

    void init(const boost::optional<std::uint64_t>& /*length*/, boost::beast::error_code& error) {
      error = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& error) {
      error = {};
      std::size_t taken = 0;
      for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
        const std::size_t kept = std::min(body_.limit - body_.bytes.size(), buffer.size());
        body_.bytes.append(static_cast<const char*>(buffer.data()), kept);
        taken += kept;
        if (kept < buffer.size()) {
          error = boost::beast::http::error::body_limit;
          break;
        }
      }
      return taken;
    }

    void finish(boost::beast::error_code& error) { error = {}; }

   private:
    value_type& body_;
  };
};

using RequestParser = boost::beast::http::request_parser<CappedBody>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// A parser for one request: heads up to kHeaderLimit, bodies bounded by CappedBody alone.
void limitParser(RequestParser& parser);

// Whether the head (complete) sends its body only after a "100 Continue".
bool expectsContinue(const RequestParser& parser);

// Whether the head (complete) has a Transfer-Encoding whose last coding is not "chunked":
// its body's length is unknown, and guessing would let a body pass for a request.
bool hasUnframeableTransferEncoding(const RequestParser& parser);

// The request as a handler sees it, without its body (still to be read).
ServerRequest requestHead(const RequestParser& parser);

// The reply as it goes out: status line, the handler's headers in their order (framing is
// the server's to decide), Date unless the handler gave one, the length, and "Connection"
// only where the version's default is not what happens. A HEAD request gets no body.
Response responseOf(ServerResponse reply, unsigned version, bool keep_alive, bool head_request);

// The plain-text error reply sent before the server closes the connection.
Response refusal(int status, std::string_view message);

// The interim reply that asks for the body.
Response continueReply();

}  // namespace kelbo::net::detail
