// Asio's fences trip GCC's ThreadSanitizer warning; a parser here is used by one thread at a time.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "net/detail/http_messages.hpp"

#include <array>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <cstdio>
#include <ctime>
#include <utility>

#include "base/text.hpp"

namespace kelbo::net::detail {
namespace {

namespace http = boost::beast::http;

// Converts without copying, so the result is valid only as long as the text it came from.
std::string_view view(boost::beast::string_view text) { return {text.data(), text.size()}; }

// "Mon, 02 Jan 2006 15:04:05 GMT", written by hand so the locale plays no part.
std::string httpDate() {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r fills the caller's own struct, so threads building replies at once share no buffer.
  gmtime_r(&now, &utc);
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDays.at(utc.tm_wday), utc.tm_mday, kMonths.at(utc.tm_mon), utc.tm_year + 1900,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text.data();
}

// The target without its query; an absolute-form target loses scheme and authority.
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

// Only the first '?' separates, so "/a?b?c" gives "b?c"; a target without one gives an empty
// string, the same as a target ending in '?'.
std::string queryOf(std::string_view target) {
  const std::size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
}

// HTTP defines these statuses as having no body, so responseOf sends neither a body nor a
// Content-Length for them.
bool hasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// responseOf drops these from the handler's headers and sets its own, so a handler cannot announce
// a length or connection state that differs from what is sent.
bool isFramingHeader(std::string_view name) {
  return equalsIgnoringAsciiCase(name, "Content-Length") ||
         equalsIgnoringAsciiCase(name, "Transfer-Encoding") ||
         equalsIgnoringAsciiCase(name, "Connection");
}

std::string reasonPhrase(int status) {
  const http::status known = http::int_to_status(static_cast<unsigned>(status));
  // A code that Beast has no name for still gets a reason, e.g. "status code 599".
  if (known == http::status::unknown) return concat("status code ", status);
  return std::string(view(http::obsolete_reason(known)));
}

std::string_view trimmedOfBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

void limitParser(RequestParser& parser) {
  parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
  // Beast's own limit counts bytes before a Content-Length is checked against the route;
  // CappedBody keeps the route's limit instead.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

bool expectsContinue(const RequestParser& parser) {
  const auto& head = parser.get();
  // Version 11 means HTTP/1.1; older clients do not know the interim reply. A missing Expect
  // header reads as empty text and does not match.
  return head.version() >= 11 &&
         equalsIgnoringAsciiCase(view(head[http::field::expect]), "100-continue");
}

bool hasUnframeableTransferEncoding(const RequestParser& parser) {
  bool present = false;
  std::string codings;
  for (const auto& field : parser.get()) {
    if (field.name() != http::field::transfer_encoding) continue;
    // Repeated headers count as one list in order: "gzip" followed by "chunked" becomes
    // "gzip,chunked", whose last coding is "chunked".
    if (present) codings += ',';
    codings += view(field.value());
    present = true;
  }
  if (!present) return false;
  std::string_view last = codings;
  if (const auto comma = last.rfind(','); comma != std::string_view::npos) {
    last.remove_prefix(comma + 1);
  }
  // Both the parser and the text must agree on chunked. For "chunked, gzip" the last coding is
  // "gzip" once its blank is trimmed, so the result is true.
  return !parser.chunked() || !equalsIgnoringAsciiCase(trimmedOfBlanks(last), "chunked");
}

ServerRequest requestHead(const RequestParser& parser) {
  const auto& message = parser.get();
  ServerRequest request;
  request.method = std::string(view(message.method_string()));
  request.path = pathOf(view(message.target()));
  request.query = queryOf(view(message.target()));
  for (const auto& field : message) {
    // Names and values are copied into strings, so the request does not depend on the parser's
    // buffers.
    request.headers.push_back(
        {std::string(view(field.name_string())), std::string(view(field.value()))});
  }
  return request;
}

Response responseOf(ServerResponse reply, unsigned version, bool keep_alive, bool head_request) {
  // Beast's result() throws for codes above 999, so a status outside 100 to 999 is sent as 500,
  // with the handler's headers and body kept.
  const int status = reply.status >= 100 && reply.status <= 999 ? reply.status : 500;
  Response response;
  response.version(version);
  response.result(static_cast<unsigned>(status));
  response.reason(reasonPhrase(status));
  bool has_date = false;
  for (const HttpHeader& header : reply.headers) {
    if (isFramingHeader(header.name)) continue;
    has_date = has_date || equalsIgnoringAsciiCase(header.name, "Date");
    // insert keeps repeated names as separate fields, which headers such as Set-Cookie need; set
    // would replace the earlier one.
    response.insert(header.name, header.value);
  }
  if (!has_date) response.set(http::field::date, httpDate());
  if (!hasNoBody(status)) {
    // The length is taken before the body is moved away, and is also set for HEAD, which reports
    // the size without sending the bytes.
    response.content_length(reply.body.size());
    if (!head_request) response.body() = std::move(reply.body);
  }
  // HTTP/1.1 keeps connections open by default and HTTP/1.0 closes them, so the header is needed
  // only for the opposite: 1.1 closing or 1.0 staying open.
  if (version >= 11 && !keep_alive) response.set(http::field::connection, "close");
  if (version < 11 && keep_alive) response.set(http::field::connection, "keep-alive");
  return response;
}

Response refusal(int status, std::string_view message) {
  // Version 11 with keep_alive false makes responseOf add "Connection: close", which tells the
  // client not to send another request.
  return responseOf(plainTextError(status, message), 11, false, false);
}

// Built without responseOf, so it carries no Date, length or Connection header; the final reply to
// the same request still follows.
Response continueReply() {
  Response response;
  response.version(11);
  response.result(http::status::continue_);
  return response;
}

}  // namespace kelbo::net::detail
