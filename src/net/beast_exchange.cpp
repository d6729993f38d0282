// Asio's fences trip GCC's ThreadSanitizer warning; the parser here runs on one thread at a time.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "net/detail/beast_exchange.hpp"

#include <array>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <ctime>
#include <limits>

#include "base/text.hpp"

namespace kelbo::net::detail {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using RequestParser = http::request_parser<http::buffer_body>;
using Next = RequestExchange::Next;

// Bounds the request line and header fields together; the parser gets it as its own limit and
// advance() applies it again across calls.
constexpr std::size_t kHeaderLimit = std::size_t{64} * 1024;
// Bodies sent to paths nobody serves are drained up to this size to keep the connection.
constexpr std::size_t kUnroutedBodyLimit = 1 << 20;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Bridges Beast's string type to the standard one without copying, so the result lives no longer
// than the text it points into.
std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

// "Mon, 02 Jan 2006 15:04:05 GMT", written by hand so the locale plays no part.
std::string httpDate() {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // One cache per thread needs no lock, and the text is formatted at most once per thread while
  // the second stays the same. The test for empty text covers a first call whose time equals the
  // initial 0.
  thread_local std::time_t cached_second = 0;
  thread_local std::string cached_text;
  const std::time_t now = std::time(nullptr);
  if (now != cached_second || cached_text.empty()) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::array<char, 40> text{};
    std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  kDays.at(utc.tm_wday), utc.tm_mday, kMonths.at(utc.tm_mon), utc.tm_year + 1900,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    cached_text = text.data();
    cached_second = now;
  }
  return cached_text;
}

// The request target without its query; an absolute-form target loses scheme and authority.
std::string pathOf(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() > scheme.size() &&
        equalsIgnoringAsciiCase(target.substr(0, scheme.size()), scheme)) {
      const auto slash = target.find('/', scheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  return std::string(target.substr(0, target.find('?')));
}

// Splits at the first question mark, so "/a?x=1?y" gives "x=1?y". A target without a mark and one
// that ends in it both give an empty query.
std::string queryOf(std::string_view target) {
  const std::size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
}

// HTTP allows no body with these statuses; replyBytes then leaves out Content-Length as well as
// the body.
bool hasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// replyBytes drops a handler's own copies of these, because a second, differing value would
// contradict the framing it works out itself.
bool isFramingHeader(std::string_view name) {
  return equalsIgnoringAsciiCase(name, "Content-Length") ||
         equalsIgnoringAsciiCase(name, "Transfer-Encoding") ||
         equalsIgnoringAsciiCase(name, "Connection");
}

std::string reasonPhrase(int status) {
  const http::status known = http::int_to_status(static_cast<unsigned>(status));
  if (known == http::status::unknown) return concat("status code ", status);
  return std::string(view(http::obsolete_reason(known)));
}

// The reply as it goes out on the wire, laid out directly: the status line, the handler's
// headers in their order (framing is ours to decide), Date unless the handler gave one, the
// length, and "Connection" only where the version's default is not what happens.
std::string replyBytes(const ServerResponse& reply, unsigned version, bool keep_alive,
                       bool head_request) {
  // The status line needs three digits, so a status such as 0 goes out as 500, with the handler's
  // headers and body kept.
  const int status = reply.status >= 100 && reply.status <= 999 ? reply.status : 500;
  // The version is major times ten plus minor: 11 is HTTP/1.1, where connections persist by
  // default, and 10 is HTTP/1.0, where they do not.
  const bool http11 = version >= 11;
  std::string bytes = concat("HTTP/", version / 10, ".", version % 10, " ", status, " ",
                             reasonPhrase(status), "\r\n");
  bool has_date = false;
  for (const HttpHeader& header : reply.headers) {
    if (isFramingHeader(header.name)) continue;
    has_date = has_date || equalsIgnoringAsciiCase(header.name, "Date");
    bytes.append(header.name).append(": ").append(header.value).append("\r\n");
  }
  if (!has_date) bytes.append("Date: ").append(httpDate()).append("\r\n");
  const bool has_body = !hasNoBody(status);
  // Written for HEAD too, where it tells the length of the body that is then held back.
  if (has_body) bytes.append(concat("Content-Length: ", reply.body.size(), "\r\n"));
  if (http11 && !keep_alive) bytes.append("Connection: close\r\n");
  if (!http11 && keep_alive) bytes.append("Connection: keep-alive\r\n");
  bytes.append("\r\n");
  if (has_body && !head_request) bytes.append(reply.body);
  return bytes;
}

// Lays out a refusal made here instead of by a handler. Its callers close the connection
// afterwards, hence the fixed keep_alive of false, which adds "Connection: close".
std::string bareError(int status, std::string_view text) {
  return replyBytes(plainTextError(status, text), 11, false, false);
}

// An HTTP/1.0 client does not know interim replies, so its Expect field is ignored.
bool expectsContinue(const RequestParser& parser) {
  const auto& header = parser.get();
  return header.version() >= 11 &&
         equalsIgnoringAsciiCase(view(header[http::field::expect]), "100-continue");
}

// A request with a Transfer-Encoding can be framed only when its last coding is "chunked";
// anything else leaves its length unknown, and guessing would let a body pass for a request.
bool hasUnframeableTransferEncoding(const RequestParser& parser) {
  const auto& header = parser.get();
  bool present = false;
  std::string codings;
  for (const auto& field : header) {
    if (field.name() != http::field::transfer_encoding) continue;
    // Repeated fields count as one comma-separated list: "gzip" followed by "chunked" becomes
    // "gzip,chunked", whose last coding is chunked.
    if (present) codings += ',';
    codings += view(field.value());
    present = true;
  }
  if (!present) return false;
  std::string_view last = codings;
  if (const auto comma = last.rfind(','); comma != std::string_view::npos) {
    last.remove_prefix(comma + 1);
  }
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  // Both the parser and the text must agree on chunked. A list ending in a comma leaves an empty
  // last coding and is refused.
  return !parser.chunked() || !equalsIgnoringAsciiCase(last, "chunked");
}

// Copies the head out of the parser into strings of its own; repeated header fields stay separate
// and in order. The body is left empty for readBody to fill.
ServerRequest requestHead(const RequestParser& parser) {
  const auto& header = parser.get();
  ServerRequest request;
  request.method = std::string(view(header.method_string()));
  request.path = pathOf(view(header.target()));
  request.query = queryOf(view(header.target()));
  for (const auto& field : header) {
    request.headers.push_back(
        {std::string(view(field.name_string())), std::string(view(field.value()))});
  }
  return request;
}

// An exception from a handler ends here as a plain 500, so it neither reaches the connection code
// nor shows its text to the client.
ServerResponse runHandler(const Route& route, const ServerRequest& request) {
  try {
    return route.handler(request);
  } catch (...) {
    return plainTextError(500, "internal server error");
  }
}

// An empty result means that the route has no quick handler or that it declined, and the caller
// must turn to respond(). An exception counts as an answer, a 500.
std::optional<ServerResponse> runQuickHandler(const Route& route, const ServerRequest& request) {
  if (!route.quick) return std::nullopt;
  try {
    return route.quick(request);
  } catch (...) {
    return plainTextError(500, "internal server error");
  }
}

}  // namespace

// State of a single request. The phase moves forward, from kHead through kBody to kReady, so
// another request on the same connection needs a new exchange.
struct RequestExchange::State {
  enum class Phase { kHead, kBody, kReady };

  explicit State(const RouteTable& table) : routes(table) {
    parser.header_limit(kHeaderLimit);
    // The parser's own body limit is lifted because readBody applies the route's limit; a parser
    // error would come too early for routes that cut an oversized body instead of refusing it.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  // Held by reference, and route points into it, so the table must outlive the exchange and keep
  // its entries in place.
  const RouteTable& routes;
  RequestParser parser;
  Phase phase = Phase::kHead;
  ServerRequest request;
  // Null when no route matches the path; the body is then still drained and the answer is a 404.
  const Route* route = nullptr;
  std::size_t head_used = 0;  // bytes of the head the parser has taken so far
  // The number of body bytes a handler may see, set by acceptHead before any body byte is read.
  std::size_t limit = 0;
  bool rejects = false;        // an oversized body is answered 413
  bool body_complete = false;  // the whole message has been consumed
  std::string output;
};

RequestExchange::RequestExchange(const RouteTable& routes)
    : state_(std::make_unique<State>(routes)) {}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
RequestExchange::~RequestExchange() = default;

bool RequestExchange::headComplete() const { return state_->phase != State::Phase::kHead; }

// Holds the bytes for a kWrite or kReplyAndClose step; a handler's reply is returned by respond()
// or respondAtOnce() instead.
std::string RequestExchange::takeOutput() { return std::move(state_->output); }

// The caller must drop the used bytes after each step and offer the remainder again, together with
// new input, because unconsumed bytes are not kept here. A call may run from the head straight
// into the body when both are in the input.
RequestExchange::Step RequestExchange::advance(std::string_view input) {
  State& state = *state_;
  std::size_t used = 0;
  if (state.phase == State::Phase::kHead) {
    beast::error_code error;
    used = state.parser.put(boost::asio::buffer(input.data(), input.size()), error);
    state.head_used += used;
    // The parser bounds the bytes of one call only, and may take a head's lines over several:
    // the head as a whole is bounded here, whether it is still arriving or has just ended.
    if (error == http::error::need_more &&
        state.head_used + (input.size() - used) >= kHeaderLimit) {
      // With 60 KiB taken by earlier calls, 4 KiB still unconsumed reach the 64 KiB bound although
      // the head has not ended.
      error = http::error::header_limit;
    }
    // A head that is complete may fill the limit exactly, hence the strict comparison here.
    if (!error && state.head_used > kHeaderLimit) error = http::error::header_limit;
    if (error == http::error::need_more) return {Next::kRead, used};
    if (error) {
      const bool too_large = error == http::error::header_limit;
      state.output = too_large ? bareError(431, "request header fields too large")
                               : bareError(400, "bad request");
      return {Next::kReplyAndClose, used};
    }
    if (!state.parser.is_header_done()) return {Next::kRead, used};
    if (const auto refusal = acceptHead()) {
      state.output = *refusal;
      return {Next::kReplyAndClose, used};
    }
    state.phase = State::Phase::kBody;
    // The phase is already kBody, so the next call goes on with the body and does not send the
    // interim reply twice.
    if (expectsContinue(state.parser)) {
      state.output = kContinue;
      return {Next::kWrite, used};
    }
  }
  if (state.phase == State::Phase::kBody) {
    const Step step = readBody(input.substr(used));
    used += step.used;
    if (step.next != Next::kHandle) return {step.next, used};
  }
  return {Next::kHandle, used};
}

// Decides on the request from its head alone; an empty result means accepted. Framing is checked
// before routing, since a body of unknown length cannot be read whichever route it is for.
std::optional<std::string> RequestExchange::acceptHead() {
  State& state = *state_;
  if (hasUnframeableTransferEncoding(state.parser)) return bareError(400, "bad request");
  state.request = requestHead(state.parser);
  const auto found = state.routes.find(state.request.path);
  state.route = found == state.routes.end() ? nullptr : &found->second;
  state.limit = state.route != nullptr ? state.route->max_body : kUnroutedBodyLimit;
  state.rejects = state.route != nullptr && state.route->oversized == OversizedBody::kReject;
  // A declared length over the limit is refused before the client is told to continue and before
  // any body is read. A chunked body declares none, so readBody has to catch it.
  const auto declared = state.parser.content_length();
  if (state.rejects && declared && *declared > state.limit) {
    return bareError(413, "request body too large");
  }
  return std::nullopt;
}

// Reads body bytes up to one past the limit, so that an oversized body shows.
RequestExchange::Step RequestExchange::readBody(std::string_view input) {
  State& state = *state_;
  std::string& body = state.request.body;
  // The extra byte tells a full body from an oversized one: with a limit of 10, an 11th byte shows
  // the excess. At the largest size_t the addition would wrap to 0, so the limit is used as it is.
  const std::size_t wanted =
      state.limit == std::numeric_limits<std::size_t>::max() ? state.limit : state.limit + 1;
  std::size_t used = 0;
  while (!state.parser.is_done() && body.size() < wanted) {
    const std::string_view rest = input.substr(used);
    if (rest.empty()) return {Next::kRead, used};
    const std::size_t before = body.size();
    const std::size_t room = std::min(wanted - before, rest.size());
    // The parser writes straight into the string. It is grown by the room offered and later cut by
    // what window.size says is left: of 100 bytes offered with 40 left, 60 stay.
    body.resize(before + room);
    auto& window = state.parser.get().body();
    window.data = body.data() + before;
    window.size = room;
    beast::error_code error;
    // Lets one put() run on through chunk headers and body data. It is off while the head is read,
    // so that put() stops at the head's end and acceptHead runs first.
    state.parser.eager(true);
    const std::size_t consumed =
        state.parser.put(boost::asio::buffer(rest.data(), rest.size()), error);
    body.resize(before + room - window.size);
    used += consumed;
    // The window is full, which is no failure: the loop offers a new one, or ends once the body
    // holds the wanted bytes.
    if (error == http::error::need_buffer) continue;
    if (error == http::error::need_more || (!error && consumed == 0)) return {Next::kRead, used};
    if (error) {
      state.output = bareError(400, "bad request");
      return {Next::kReplyAndClose, used};
    }
  }
  // Stays false when reading stopped at the limit with body bytes still to come; layOut then
  // closes the connection, as those bytes would otherwise be read as the next request.
  state.body_complete = state.parser.is_done();
  state.phase = State::Phase::kReady;
  if (body.size() > state.limit) {
    if (state.rejects) {
      state.output = bareError(413, "request body too large");
      return {Next::kReplyAndClose, used};
    }
    // Routes that do not reject get the first limit bytes, without the extra one read to detect
    // the excess.
    body.resize(state.limit);
  }
  return {Next::kHandle, used};
}

// Call after advance() has returned kHandle; before that the route is not looked up or the body is
// incomplete.
RequestExchange::Reply RequestExchange::respond(bool closing) {
  const State& state = *state_;
  return layOut(state.route != nullptr ? runHandler(*state.route, state.request)
                                       : plainTextError(404, "404 page not found"),
                closing);
}

// Answers without the route's full handler where possible. An empty result has produced nothing,
// so respond() can still make the one reply.
std::optional<RequestExchange::Reply> RequestExchange::respondAtOnce(bool closing) {
  const State& state = *state_;
  if (state.route == nullptr) return layOut(plainTextError(404, "404 page not found"), closing);
  const std::optional<ServerResponse> response = runQuickHandler(*state.route, state.request);
  if (!response) return std::nullopt;
  return layOut(*response, closing);
}

RequestExchange::Reply RequestExchange::layOut(const ServerResponse& response, bool closing) const {
  const State& state = *state_;
  const auto& header = state.parser.get();
  Reply out;
  // Staying open takes the client's consent, a fully consumed body and a caller that is not
  // closing.
  out.keep_alive = header.keep_alive() && state.body_complete && !closing;
  out.bytes =
      replyBytes(response, header.version(), out.keep_alive, header.method() == http::verb::head);
  return out;
}

// Plays a whole connection over input held in memory, with a new exchange for each request that
// follows on the last. Input that ends inside a request gets no reply for it, just the output
// gathered so far.
std::string answerInMemory(const RouteTable& routes, std::string_view input) {
  std::string output;
  for (;;) {
    RequestExchange exchange(routes);
    for (;;) {
      const RequestExchange::Step step = exchange.advance(input);
      input.remove_prefix(step.used);
      if (step.next == Next::kRead || step.next == Next::kClose) return output;
      if (step.next == Next::kHandle) break;
      // After an interim "100 Continue" the loop goes on with the same exchange to read the body.
      output += exchange.takeOutput();
      if (step.next == Next::kReplyAndClose) return output;
    }
    std::optional<RequestExchange::Reply> quick = exchange.respondAtOnce(false);
    const RequestExchange::Reply reply = quick ? std::move(*quick) : exchange.respond(false);
    output += reply.bytes;
    if (!reply.keep_alive) return output;
  }
}

}  // namespace kelbo::net::detail
