// Asio's fences trip GCC's ThreadSanitizer warning; its blocking calls used here need none.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "net/detail/beast_exchange.hpp"

#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>

#include "base/text.hpp"

namespace kelbo::net::detail {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using RequestParser = http::request_parser<http::buffer_body>;

constexpr std::size_t kHeaderLimit = std::size_t{64} * 1024;
// Bodies sent to paths nobody serves are drained up to this size to keep the connection.
constexpr std::size_t kUnroutedBodyLimit = 1 << 20;
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

// "Mon, 02 Jan 2006 15:04:05 GMT", written by hand so the locale plays no part.
std::string httpDate() {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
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

std::string queryOf(std::string_view target) {
  const std::size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
}

bool hasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Returns whether the whole reply went out.
bool writeReply(tcp::socket& socket, const ServerResponse& reply, unsigned version, bool keep_alive,
                bool head_request) {
  const int status = reply.status >= 100 && reply.status <= 999 ? reply.status : 500;
  http::response<http::string_body> response;
  response.result(static_cast<unsigned>(status));
  if (response.result() == http::status::unknown) response.reason(concat("status code ", status));
  response.version(version);
  bool has_date = false;
  for (const HttpHeader& header : reply.headers) {
    if (equalsIgnoringAsciiCase(header.name, "Content-Length") ||
        equalsIgnoringAsciiCase(header.name, "Transfer-Encoding") ||
        equalsIgnoringAsciiCase(header.name, "Connection")) {
      continue;  // framing is ours to decide
    }
    has_date = has_date || equalsIgnoringAsciiCase(header.name, "Date");
    response.insert(header.name, header.value);
  }
  if (!has_date) response.set(http::field::date, httpDate());
  if (!hasNoBody(status)) {
    response.content_length(reply.body.size());
    if (!head_request) response.body() = reply.body;
  }
  response.keep_alive(keep_alive);
  beast::error_code error;
  if (head_request) {
    http::response_serializer<http::string_body> serializer(response);
    http::write_header(socket, serializer, error);
  } else {
    http::write(socket, response, error);
  }
  return !error;
}

void writeBareError(tcp::socket& socket, int status, std::string_view text) {
  static_cast<void>(writeReply(socket, plainTextError(status, text), 11, false, false));
}

struct BodyRead {
  std::string bytes;      // at most limit + 1 bytes, so that an oversized body shows
  bool complete = false;  // the whole message has been consumed from the connection
  bool failed = false;
};

BodyRead readBody(tcp::socket& socket, beast::flat_buffer& buffer, RequestParser& parser,
                  std::size_t limit) {
  BodyRead read;
  std::array<char, kReadChunk> chunk{};
  const std::size_t wanted = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  while (!parser.is_done() && read.bytes.size() < wanted) {
    const std::size_t room = std::min(chunk.size(), wanted - read.bytes.size());
    auto& body = parser.get().body();
    body.data = chunk.data();
    body.size = room;
    beast::error_code error;
    http::read(socket, buffer, parser, error);
    if (error == http::error::need_buffer) error = {};
    if (error) {
      read.failed = true;
      return read;
    }
    read.bytes.append(chunk.data(), room - parser.get().body().size);
  }
  read.complete = parser.is_done();
  return read;
}

bool expectsContinue(const RequestParser& parser) {
  const auto& header = parser.get();
  return header.version() >= 11 &&
         equalsIgnoringAsciiCase(view(header[http::field::expect]), "100-continue");
}

bool isQuietEnd(const beast::error_code& error) {
  return error == http::error::end_of_stream || error == http::error::partial_message ||
         error.category() != http::make_error_code(http::error::bad_target).category();
}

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

ServerResponse runHandler(const Route& route, const ServerRequest& request) {
  try {
    return route.handler(request);
  } catch (...) {
    return plainTextError(500, "internal server error");
  }
}

}  // namespace

bool serveOneRequest(tcp::socket& socket, beast::flat_buffer& buffer, const RouteTable& routes,
                     const std::function<bool()>& closing) {
  RequestParser parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  beast::error_code error;
  http::read_header(socket, buffer, parser, error);
  if (error == http::error::header_limit) {
    writeBareError(socket, 431, "request header fields too large");
    return false;
  }
  if (error) {
    if (!isQuietEnd(error)) writeBareError(socket, 400, "bad request");
    return false;
  }

  ServerRequest request = requestHead(parser);
  const auto found = routes.find(request.path);
  const Route* route = found == routes.end() ? nullptr : &found->second;
  const std::size_t limit = route != nullptr ? route->max_body : kUnroutedBodyLimit;
  const bool rejects = route != nullptr && route->oversized == OversizedBody::kReject;
  const auto declared = parser.content_length();
  if (rejects && declared && *declared > limit) {
    writeBareError(socket, 413, "request body too large");
    return false;
  }
  if (expectsContinue(parser)) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(kContinue.data(), kContinue.size()), error);
    if (error) return false;
  }
  BodyRead body = readBody(socket, buffer, parser, limit);
  if (body.failed) return false;
  const bool oversized = body.bytes.size() > limit;
  if (oversized && rejects) {
    writeBareError(socket, 413, "request body too large");
    return false;
  }
  if (oversized) body.bytes.resize(limit);
  request.body = std::move(body.bytes);

  const ServerResponse reply =
      route != nullptr ? runHandler(*route, request) : plainTextError(404, "404 page not found");
  const bool keep_alive = parser.get().keep_alive() && body.complete && !closing();
  const bool head_request = parser.get().method() == http::verb::head;
  return writeReply(socket, reply, parser.get().version(), keep_alive, head_request) && keep_alive;
}

}  // namespace kelbo::net::detail
