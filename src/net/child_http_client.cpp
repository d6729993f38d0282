/*
 * Makes HTTP exchanges in a child process and holds both ends of the conversation. The parent's
 * send() encodes the request and timeout, runs this same executable with them as standard input,
 * and decodes what the child prints; runHttpExchangeChild does the mirror image around the real
 * client. Each encode function must write its fields in the order its decode partner reads them,
 * since fields carry no names.
 */
#include "net/child_http_client.hpp"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "platform/console.hpp"
#include "platform/process.hpp"

namespace kelbo::net {
namespace {

// Request and outcome travel as netstrings ("<length>:<bytes>,"), so any byte may appear.
void putField(std::string& out, std::string_view field) {
  out.append(std::to_string(field.size())).append(":").append(field).append(",");
}

// Walks a view of the encoded text field by field; the text must outlive the reader, while the
// fields it returns are copies.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : rest_(text) {}

  // For "5:hello," the length is 5 after one digit, the field starts at index 2, and 1 + 2 + 5 = 8
  // bytes are dropped. A malformed field gives nullopt and leaves the position unchanged.
  std::optional<std::string> next() {
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), length);
    const auto digits = static_cast<std::size_t>(end - rest_.data());
    if (error != std::errc() || digits >= rest_.size() || rest_[digits] != ':' ||
        rest_.size() - digits - 1 < length + 1 || rest_[digits + 1 + length] != ',') {
      return std::nullopt;
    }
    std::string field(rest_.substr(digits + 1, length));
    rest_.remove_prefix(digits + 2 + length);
    return field;
  }

  std::optional<long long> number() {
    const auto field = next();
    long long value = 0;
    if (!field ||
        std::from_chars(field->data(), field->data() + field->size(), value).ec != std::errc()) {
      return std::nullopt;
    }
    return value;
  }

 private:
  std::string_view rest_;
};

std::string encodeRequest(const HttpRequest& request, std::chrono::milliseconds timeout) {
  std::string out;
  putField(out, std::to_string(timeout.count()));
  putField(out, request.method);
  putField(out, request.url);
  putField(out, request.body);
  // The count goes ahead of the pairs so that the reader knows how many to expect.
  putField(out, std::to_string(request.headers.size()));
  for (const HttpHeader& header : request.headers) {
    putField(out, header.name);
    putField(out, header.value);
  }
  return out;
}

std::optional<std::pair<HttpRequest, std::chrono::milliseconds>> decodeRequest(
    std::string_view text) {
  FieldReader fields(text);
  const auto timeout = fields.number();
  HttpRequest request;
  auto method = fields.next();
  auto url = fields.next();
  auto body = fields.next();
  const auto header_count = fields.number();
  // The fixed fields are read first and checked together: once one is malformed the reader stays
  // on it, so the whole request is given up.
  if (!timeout || !method || !url || !body || !header_count || *header_count < 0)
    return std::nullopt;
  request = {std::move(*method), std::move(*url), {}, std::move(*body)};
  for (long long i = 0; i < *header_count; ++i) {
    auto name = fields.next();
    auto value = fields.next();
    if (!name || !value) return std::nullopt;
    request.headers.push_back({std::move(*name), std::move(*value)});
  }
  return std::pair{std::move(request), std::chrono::milliseconds(*timeout)};
}

// The first field, "reply" or "error", tells decodeOutcome which fields follow, so a failed
// exchange travels as data and not as an exit status.
std::string encodeOutcome(const Result<HttpResponse>& outcome) {
  std::string out;
  if (outcome) {
    putField(out, "reply");
    putField(out, std::to_string(outcome->status));
    putField(out, outcome->body);
  } else {
    putField(out, "error");
    putField(out, outcome.error().message());
  }
  return out;
}

Result<HttpResponse> decodeOutcome(std::string_view text) {
  FieldReader fields(text);
  const auto kind = fields.next();
  if (kind == "error") {
    if (auto message = fields.next()) return Error(std::move(*message));
  } else if (kind == "reply") {
    const auto status = fields.number();
    auto body = fields.next();
    if (status && body) return HttpResponse{static_cast<int>(*status), std::move(*body)};
  }
  // Reached on an unknown kind or absent fields, for example when the child exits with 2 and
  // prints nothing.
  return Error("HTTP exchange: the helper process gave no readable outcome");
}

class ChildProcessHttpClient final : public HttpClient {
 public:
  explicit ChildProcessHttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  Result<HttpResponse> send(const HttpRequest& request) override {
    const std::string input = encodeRequest(request, timeout_);
    // The child's argv[0] is the agreed name while the executable is this program's own path.
    // Standard error is inherited, so it does not mix with the encoded outcome.
    auto output = platform::makeProcessRunner()->run({{std::string(kHttpExchangeChildName)},
                                                      input,
                                                      platform::ChildStderr::kInherit,
                                                      platform::ownExecutablePath()});
    if (!output) return wrapError("HTTP exchange helper process", output.error());
    return decodeOutcome(output->stdout_bytes.view());
  }

 private:
  std::chrono::milliseconds timeout_;
};

// Reads until end of file, so the parent must close its end of the pipe before the child can go
// on.
std::string readStandardInput() {
  std::string text;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, got);
  return text;
}

}  // namespace

std::shared_ptr<HttpClient> makeChildProcessHttpClient(std::chrono::milliseconds timeout) {
  return std::make_shared<ChildProcessHttpClient>(timeout);
}

// Returns 2 just for an unreadable request. A failed exchange still returns 0, with its error in
// the outcome.
int runHttpExchangeChild() {
  const auto decoded = decodeRequest(readStandardInput());
  if (!decoded) return 2;
  const auto& [request, timeout] = *decoded;
  platform::writeStdout(encodeOutcome(makeHttpClient(timeout)->send(request)));
  return 0;
}

}  // namespace kelbo::net
