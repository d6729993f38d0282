#include "json/compactor.hpp"

#include <vector>

#include "json/scanner.hpp"

namespace kelbo::json {
namespace {

// Copies a string literal, escaping the characters that are unsafe inside HTML or script.
void appendSafeLiteral(std::string& out, std::string_view quoted) {
  for (std::size_t at = 0; at < quoted.size(); ++at) {
    const char c = quoted[at];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && quoted.substr(at + 1, 2) == "\x80\xA8") {
      out += "\\u2028";
      at += 2;
    } else if (c == '\xE2' && quoted.substr(at + 1, 2) == "\x80\xA9") {
      out += "\\u2029";
      at += 2;
    } else {
      out += c;
    }
  }
}

class CompactSink final : public TokenSink {
 public:
  void beginObject() override { open('{'); }
  void endObject() override { close('}'); }
  void beginArray() override { open('['); }
  void endArray() override { close(']'); }
  void key(std::string_view quoted) override {
    beforeValue();
    appendSafeLiteral(out_, quoted);
    out_ += ':';
    after_key_ = true;
  }
  void scalar(ValueKind kind, std::string_view text) override {
    beforeValue();
    if (kind == ValueKind::String) {
      appendSafeLiteral(out_, text);
    } else {
      out_ += text;
    }
  }

  std::string take() { return std::move(out_); }

 private:
  void beforeValue() {
    if (after_key_) {
      after_key_ = false;
    } else if (!first_.empty()) {
      if (!first_.back()) {
        out_ += ',';
      }
      first_.back() = false;
    }
  }
  void open(char bracket) {
    beforeValue();
    out_ += bracket;
    first_.push_back(true);
  }
  void close(char bracket) {
    first_.pop_back();
    out_ += bracket;
  }

  std::string out_;
  std::vector<bool> first_;
  bool after_key_ = false;
};

}  // namespace

Result<std::string> compact(std::string_view text) {
  CompactSink sink;
  Result<std::size_t> scanned = scan(text, ParseMode::WholeBody, sink);
  if (!scanned) {
    return std::move(scanned).error();
  }
  return sink.take();
}

}  // namespace kelbo::json
