#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/log_text.hpp"
#include "base/quote.hpp"

namespace kelbo {

enum class LogLevel { kInfo, kWarn, kError };

// "info", "warn" or "error".
constexpr std::string_view levelName(LogLevel level) {
  switch (level) {
    case LogLevel::kWarn:
      return "warn";
    case LogLevel::kError:
      return "error";
    case LogLevel::kInfo:
      break;
  }
  return "info";
}

// One value of a log line under its name ("repo", "issue", "slot", "error", …), as it came.
struct LogField {
  std::string name;
  std::variant<std::string, std::int64_t> value;
};

// A log line together with the values it shows, for logs that are read by programs: `text`
// is the line exactly as logText builds it, `fields` hold the same values unescaped.
struct LogEvent {
  LogLevel level = LogLevel::kInfo;
  std::string text;
  std::vector<LogField> fields;

  // Adds a field that the text line does not show.
  LogEvent with(const char* name, std::string_view value) && {
    fields.push_back({name, std::string(value)});
    return std::move(*this);
  }
  LogEvent with(const char* name, std::int64_t value) && {
    fields.push_back({name, value});
    return std::move(*this);
  }
};

// A named value in a log line; `quoted` shows it in its %q form in the text.
template <typename Value>
struct NamedValue {
  const char* name;
  const Value& value;
  bool quoted = false;
};

template <typename Value>
NamedValue<Value> field(const char* name, const Value& value) {
  return {name, value};
}
template <typename Value>
NamedValue<Value> quotedField(const char* name, const Value& value) {
  return {name, value, true};
}

namespace log_event_detail {

template <typename Part>
void appendPart(LogEvent& event, const Part& part) {
  log_text_detail::appendPart(event.text, part);
}

inline void appendField(LogEvent& event, const char* name, std::int64_t number, bool /*quoted*/) {
  event.text += std::to_string(number);
  event.fields.push_back({name, number});
}
inline void appendField(LogEvent& event, const char* name, std::string_view text, bool quoted) {
  event.text += quoted ? quote(text) : escapeControls(text);
  event.fields.push_back({name, std::string(text)});
}

template <typename Value>
void appendPart(LogEvent& event, const NamedValue<Value>& named) {
  if constexpr (std::is_integral_v<Value>) {
    appendField(event, named.name, static_cast<std::int64_t>(named.value), named.quoted);
  } else {
    appendField(event, named.name, std::string_view(named.value), named.quoted);
  }
}

}  // namespace log_event_detail

// Builds a log event from parts the way logText builds a line: string literals are the line's
// own text, other texts and integers are outside values, and field(name, value) or
// quotedField(name, value) is an outside value that is also kept under its name.
template <typename... Parts>
LogEvent logEvent(LogLevel level, const Parts&... parts) {
  LogEvent event;
  event.level = level;
  (log_event_detail::appendPart(event, parts), ...);
  return event;
}

}  // namespace kelbo
